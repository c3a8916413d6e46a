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

Stamp daysBefore(Stamp stamp, int days)
{
    const QDate day = dayOf(stamp).addDays(-qint64(days));
    if (!day.isValid() || day.year() < 1)
        return 0;
    return packStamp(day) + stamp % 1000000;
}

qint64 daysBetween(Stamp from, Stamp to)
{
    return ((dayOf(to).toJulianDay() - dayOf(from).toJulianDay()) * 86400 + secondOfDay(to) - secondOfDay(from))
        / 86400;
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
