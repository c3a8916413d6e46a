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

// The calendar in whole numbers (the proleptic Gregorian one QDate keeps),
// for the dates of the years 1 on: a judgement of stillness asks for a day
// some days back once for every device at every finish, and QDate's way there
// and back costs several times this.
namespace {

constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeapYear(qint64 y)
{
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The stamp's date, when it is a calendar date of the years 1 to 9999.
bool civilDay(Stamp stamp, qint64& y, int& m, int& d)
{
    y = stamp / 10000000000;
    m = int(stamp / 100000000 % 100);
    d = int(stamp / 1000000 % 100);
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    return d <= (m == 2 && isLeapYear(y) ? 29 : kDaysInMonth[m - 1]);
}

// Days since 1970-01-01 of a date (negative before it).
qint64 dayNumber(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The date of a day number; y is the astronomical year (0 is 1 BC).
void civilOf(qint64 z, qint64& y, int& m, int& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

}  // namespace

Stamp daysBefore(Stamp stamp, int days)
{
    qint64 y = 0;
    int m = 0, d = 0;
    if (civilDay(stamp, y, m, d)) {
        civilOf(dayNumber(y, m, d) - days, y, m, d);
        if (y < 1)
            return 0;  // before the calendar's year 1: no moment
        return ((y * 100 + m) * 100 + d) * 1000000 + stamp % 1000000;
    }
    const QDate day = dayOf(stamp).addDays(-qint64(days));
    if (!day.isValid() || day.year() < 1)
        return 0;
    return packStamp(day) + stamp % 1000000;
}

qint64 daysBetween(Stamp from, Stamp to)
{
    qint64 fy = 0, ty = 0;
    int fm = 0, fd = 0, tm = 0, td = 0;
    const qint64 days = civilDay(from, fy, fm, fd) && civilDay(to, ty, tm, td)
        ? dayNumber(ty, tm, td) - dayNumber(fy, fm, fd)
        : dayOf(to).toJulianDay() - dayOf(from).toJulianDay();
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
