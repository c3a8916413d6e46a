#include "Stamps.h"

#include "StampText.h"

#include <optional>

namespace analysis {

Stamp packStamp(const QDate& day, int hour, int minute, int second)
{
    if (!day.isValid())
        return 0;
    return ((qint64(day.year()) * 100 + day.month()) * 100 + day.day()) * 1000000 + qint64(hour) * 10000 + minute * 100
        + second;
}

namespace {

Stamp packFields(const std::optional<storage::StampFields>& f)
{
    if (!f)
        return 0;
    // Packed by hand: a QDate would go through its day number and back.
    return ((qint64(f->year) * 100 + f->month) * 100 + f->day) * 1000000 + qint64(f->hour) * 10000 + f->minute * 100
        + f->second;
}

}  // namespace

Stamp stampFromText(QStringView text)
{
    return packFields(storage::parseStampText(text));
}

Stamp stampFromText(QByteArrayView text)
{
    return packFields(storage::parseStampText(text));
}

namespace {

QDate dayOf(Stamp stamp)
{
    return QDate(int(stamp / 10000000000), int(stamp / 100000000 % 100), int(stamp / 1000000 % 100));
}

qint64 secondOfDay(Stamp stamp)
{
    const qint64 time = stamp % 1000000;
    return time / 10000 * 3600 + time / 100 % 100 * 60 + time % 100;
}

}  // namespace

// The calendar in whole numbers, as the stored text is read (storage's
// StampFields), for the dates of the years 1 to 9999: a judgement of
// stillness asks for a day some days back once for every device at every
// finish, and QDate's way there and back costs several times this.
namespace {

constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeapYear(int y)
{
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The days since 1970-01-01 of the stamp's date, when it is a calendar date
// of the years 1 to 9999.
std::optional<qint64> dayNumber(Stamp stamp)
{
    storage::StampFields f;
    f.year = int(stamp / 10000000000);
    f.month = int(stamp / 100000000 % 100);
    f.day = int(stamp / 1000000 % 100);
    if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1
        || f.day > (f.month == 2 && isLeapYear(f.year) ? 29 : kDaysInMonth[f.month - 1]))
        return std::nullopt;
    return f.msecsSinceEpoch() / 86400000;
}

}  // namespace

Stamp daysBefore(Stamp stamp, int days)
{
    // A day outside the years 1 to 9999 goes QDate's way.
    if (const std::optional<qint64> day = dayNumber(stamp)) {
        if (const std::optional<storage::StampFields> f = storage::stampFieldsAt((*day - days) * 86400))
            return ((qint64(f->year) * 100 + f->month) * 100 + f->day) * 1000000 + stamp % 1000000;
    }
    const QDate day = dayOf(stamp).addDays(-qint64(days));
    if (!day.isValid() || day.year() < 1)
        return 0;
    return packStamp(day) + stamp % 1000000;
}

qint64 daysBetween(Stamp from, Stamp to)
{
    const std::optional<qint64> fromDay = dayNumber(from);
    const std::optional<qint64> toDay = dayNumber(to);
    const qint64 days = fromDay && toDay ? *toDay - *fromDay : dayOf(to).toJulianDay() - dayOf(from).toJulianDay();
    return (days * 86400 + secondOfDay(to) - secondOfDay(from)) / 86400;
}

QString stampText(Stamp stamp)
{
    if (stamp <= 0)
        return QString();
    const qint64 day = stamp / 1000000;
    const qint64 time = stamp % 1000000;
    storage::StampFields f;
    f.year = int(day / 10000);
    f.month = int(day / 100 % 100);
    f.day = int(day % 100);
    f.hour = int(time / 10000);
    f.minute = int(time / 100 % 100);
    f.second = int(time % 100);
    char text[storage::kStampTextLength];
    storage::writeStampText(f, text);
    return QString::fromLatin1(text, sizeof text);
}

QList<int> Period::months() const
{
    QList<int> out;
    if (!from.isValid() || !to.isValid() || to < from)
        return out;
    QDate m(from.year(), from.month(), 1);
    const QDate last(to.year(), to.month(), 1);
    for (; m <= last; m = m.addMonths(1))
        out << m.year() * 100 + m.month();
    return out;
}

}  // namespace analysis
