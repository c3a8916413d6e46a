// Moments as the analysis keeps them, read from the stored date-time text,
// and the period a report covers.
#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringView>

namespace analysis {

// A moment as the decimal number YYYYMMDDhhmmss: ordered like time, cheap to
// read from the stored text 'YYYY-MM-DD HH:MM:SS', and its month is
// stamp / 100000000 (YYYYMM). 0 means "no moment".
using Stamp = qint64;

Stamp packStamp(const QDate& day, int hour = 0, int minute = 0, int second = 0);
// A stored stamp in the forms storage::parseStampText reads (a date alone is
// 00:00; milliseconds are dropped). Returns 0 when it is not one.
Stamp stampFromText(QStringView text);
Stamp stampFromText(QByteArrayView text);  // the same, from the engine's bytes
QString stampText(Stamp stamp);  // 'YYYY-MM-DD HH:MM:SS'
inline int monthOf(Stamp stamp)
{
    return int(stamp / 100000000);
}
// The same time of day, days earlier.
Stamp daysBefore(Stamp stamp, int days);
// Whole days (24 hours each) from one moment to a later one.
qint64 daysBetween(Stamp from, Stamp to);

// Calendar dates, both whole days included: [from 00:00, the day after to 00:00).
struct Period {
    QDate from;
    QDate to;
    Stamp begin() const { return packStamp(from); }
    Stamp end() const { return packStamp(to.addDays(1)); }
    bool contains(Stamp s) const { return s >= begin() && s < end(); }
    QList<int> months() const;  // YYYYMM of every month the period touches
};

}  // namespace analysis
