// The stored date-time text: which texts are stamps, read the same from
// UTF-16 and from the engine's UTF-8 bytes, and as a date-time.
#include "SqlText.h"
#include "StampText.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

using storage::StampFields;

struct Case {
    const char* text;
    std::optional<StampFields> want;  // empty: refused
};

constexpr std::optional<StampFields> kRefused;

StampFields at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return StampFields{y, mo, d, h, mi, s, ms};
}

const Case kCases[] = {
    // The forms the engines give.
    {"2017-01-02 13:45:07", at(2017, 1, 2, 13, 45, 7)},
    {"2017-01-02T13:45:07", at(2017, 1, 2, 13, 45, 7)},
    {"2017-01-02", at(2017, 1, 2)},
    {"2017-01-02 13:45", at(2017, 1, 2, 13, 45)},
    {"2017-01-02T13:45", at(2017, 1, 2, 13, 45)},
    {"2017-01-02 13:45:07.250", at(2017, 1, 2, 13, 45, 7, 250)},
    {"2017-01-02T13:45:07.009", at(2017, 1, 2, 13, 45, 7, 9)},
    // The edges of the calendar and of the day.
    {"2024-02-29 23:59:59", at(2024, 2, 29, 23, 59, 59)},
    {"2000-02-29 00:00:00", at(2000, 2, 29)},
    {"0001-01-01 00:00:00", at(1, 1, 1)},
    {"9999-12-31 23:59:59.999", at(9999, 12, 31, 23, 59, 59, 999)},
    {"1969-12-31 23:59:59", at(1969, 12, 31, 23, 59, 59)},
    // Days that are not in the calendar.
    {"2026-02-29 00:00:00", kRefused},
    {"2026-11-31 10:00:00", kRefused},
    {"1900-02-29 00:00:00", kRefused},
    {"2026-13-01 00:00:00", kRefused},
    {"2026-00-10 00:00:00", kRefused},
    {"2026-01-00 00:00:00", kRefused},
    {"0000-01-01 00:00:00", kRefused},
    // Times that are not in the day.
    {"2017-01-02 24:00:00", kRefused},
    {"2017-01-02 23:60:00", kRefused},
    {"2017-01-02 23:59:60", kRefused},
    // Fields short, long, signed or not in ASCII digits.
    {"2017-1-2 13:45:07", kRefused},
    {"2017-01-02 1:45:07", kRefused},
    {"2017-01-02 13:45:7", kRefused},
    {"+017-01-02 13:45:07", kRefused},
    {"2017-01-02 13:45:0x", kRefused},
    {"２０１７-01-02 00:00:00", kRefused},
    {"2017-01-02 13:45:07.5", kRefused},
    {"2017-01-02 13:45:07.1234", kRefused},
    {"2017-01-02 13", kRefused},
    // Other separators, and anything before or after.
    {"2017/01/02 13:45:07", kRefused},
    {"2017-01-02_13:45:07", kRefused},
    {"2017-01-02 13.45.07", kRefused},
    {"2017-01-02 13:45:07,250", kRefused},
    {" 2017-01-02 13:45:07", kRefused},
    {"2017-01-02 13:45:07 ", kRefused},
    {"2017-01-02 13:45:07Z", kRefused},
    {"2017-01-02T13:45:07+08:00", kRefused},
    {"", kRefused},
    {"not a date", kRefused},
};

std::string describe(const std::optional<StampFields>& f)
{
    if (!f)
        return "refused";
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(f->year)
        .arg(f->month)
        .arg(f->day)
        .arg(f->hour)
        .arg(f->minute)
        .arg(f->second)
        .arg(f->msec)
        .toStdString();
}

TEST(StampText, AcceptsTheStoredFormsAndRefusesEverythingElse)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const std::optional<StampFields> fromText = storage::parseStampText(text);
        const std::optional<StampFields> fromBytes = storage::parseStampText(QByteArrayView(c.text));
        EXPECT_EQ(describe(fromText), describe(c.want));
        EXPECT_EQ(describe(fromBytes), describe(c.want));
        if (!c.want) {
            EXPECT_FALSE(storage::parseStamp(text).isValid());
            continue;
        }
        if (!fromText)
            continue;
        // As a date-time: the calendar fields as written, marked UTC, and the
        // same moment as the reader's milliseconds.
        const QDateTime want(QDate(c.want->year, c.want->month, c.want->day),
                             QTime(c.want->hour, c.want->minute, c.want->second, c.want->msec), Qt::UTC);
        const QDateTime got = storage::parseStamp(text);
        EXPECT_EQ(got, want);
        EXPECT_EQ(got.timeSpec(), Qt::UTC);
        EXPECT_EQ(fromText->msecsSinceEpoch(), want.toMSecsSinceEpoch());
    }
}

// The calendar as Qt keeps it: every day of eight centuries (leap years of
// every kind) is read as a stamp at the moment QDateTime gives it, and the
// 29th to 31st of every month that lacks them are refused.
TEST(StampText, EveryDayOfTheCalendarAndNoOther)
{
    for (int year = 1599; year <= 2401; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                char text[24];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d 23:59:58.999", year, month, day);
                const std::optional<StampFields> f = storage::parseStampText(QByteArrayView(text));
                const QDate date(year, month, day);
                ASSERT_EQ(f.has_value(), date.isValid()) << text;
                if (f) {
                    ASSERT_EQ(f->msecsSinceEpoch(),
                              QDateTime(date, QTime(23, 59, 58, 999), Qt::UTC).toMSecsSinceEpoch())
                        << text;
                }
            }
        }
    }
}

// Writing is reading's inverse: every day of eight centuries, at a second
// that changes with the day, written from seconds since 1970 as QDateTime
// writes it and read back to the same moment; the calendar's two ends are
// written and what lies beyond them is refused.
TEST(StampText, WrittenFromSecondsAsQtWritesIt)
{
    const qint64 first = QDateTime(QDate(1599, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const qint64 last = QDateTime(QDate(2401, 12, 31), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    for (qint64 at = first, n = 0; at <= last; at += 86400, ++n) {
        const qint64 moment = at + (n * 7919) % 86400;
        const std::optional<StampFields> f = storage::stampFieldsAt(moment);
        ASSERT_TRUE(f.has_value()) << moment;
        char text[storage::kStampTextLength];
        storage::writeStampText(*f, text);
        const QByteArray written(text, sizeof text);
        ASSERT_EQ(written, QDateTime::fromSecsSinceEpoch(moment, Qt::UTC).toString(u"yyyy-MM-dd HH:mm:ss").toLatin1())
            << moment;
        const std::optional<StampFields> back = storage::parseStampText(QByteArrayView(written));
        ASSERT_TRUE(back.has_value()) << written.constData();
        ASSERT_EQ(back->msecsSinceEpoch(), moment * 1000) << written.constData();
    }

    const struct {
        QDateTime moment;
        const char* want;  // null: refused
    } ends[] = {
        {QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC), "0001-01-01 00:00:00"},
        {QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC), "9999-12-31 23:59:59"},
        {QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC), "1969-12-31 23:59:59"},
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC), "1899-12-30 00:00:00"},
        {QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).addSecs(-1), nullptr},
        {QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC), nullptr},
    };
    for (const auto& e : ends) {
        const std::optional<StampFields> f = storage::stampFieldsAt(e.moment.toSecsSinceEpoch());
        ASSERT_EQ(f.has_value(), e.want != nullptr) << e.moment.toSecsSinceEpoch();
        if (!f)
            continue;
        char text[storage::kStampTextLength];
        storage::writeStampText(*f, text);
        EXPECT_EQ(QByteArray(text, sizeof text), QByteArray(e.want));
    }
}

// A date-time handed in (the importer's values, the collector's moments) is
// written as Qt writes it, to the second, whatever its zone; none gives none.
TEST(StampText, StoredDateTimeAsQtWritesIt)
{
    const QDateTime moments[] = {
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(999, 2, 3), QTime(4, 5, 6)),
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::LocalTime),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC),
    };
    for (const QDateTime& m : moments)
        EXPECT_EQ(storage::storedDateTime(m), m.toString(u"yyyy-MM-dd HH:mm:ss")) << m.toString().toStdString();
    EXPECT_TRUE(storage::storedDateTime(QDateTime()).isEmpty());
}

}  // namespace
