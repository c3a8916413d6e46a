/*
 * Adds up the devices' tracks by line and in total, lays out the rises by month and picks the
 * devices to chart. The rows of summaryRows, with the one for unregistered products at their end,
 * are what totalRow sums. Flags, line numbers and imbalances refer to a device row by its index,
 * so the row list must keep its order across these calls.
 */
#include "PeriodSummary.h"

#include "Steps.h"

#include <algorithm>
#include <utility>

namespace analysis {

QList<SummaryRow> summaryRows(const LineOrder& lines, const QList<DeviceRow>& rows, const std::vector<int>& rowLines,
                              const std::vector<bool>& flagged, const QList<UnregisteredProduct>& unregistered)
{
    // Starts from the lines, not the devices, so a line without devices still gets a row of zeros.
    QList<SummaryRow> summary(lines.lines().size());
    for (int l = 0; l < summary.size(); ++l)
        summary[l].lineName = lines.nameOf(lines.lines()[l].id);
    for (int i = 0; i < rows.size(); ++i) {
        SummaryRow& s = summary[rowLines[size_t(i)]];
        const Track& t = rows[i].track;
        ++s.registered;
        // read counts devices with a reading in the period, readings counts the readings
        // themselves.
        if (t.readings > 0)
            ++s.read;
        s.readings += t.readings;
        s.increase += t.increase;
        if (flagged[size_t(i)])
            ++s.flagged;
    }
    SummaryRow others{QStringLiteral("未登记设备"), 0, 0, 0, 0, 0};
    for (const UnregisteredProduct& u : unregistered) {
        // A product whose readings all lie outside the period is left out. Each one counted is
        // also flagged, while registered stays 0.
        if (u.track.readings == 0)
            continue;
        ++others.read;
        ++others.flagged;
        others.readings += u.track.readings;
        others.increase += u.track.increase;
    }
    summary << others;
    return summary;
}

SummaryRow totalRow(const QList<SummaryRow>& rows)
{
    SummaryRow total;
    total.lineName = QStringLiteral("合计");
    for (const SummaryRow& s : rows) {
        total.registered += s.registered;
        total.read += s.read;
        total.readings += s.readings;
        total.increase += s.increase;
        total.flagged += s.flagged;
    }
    return total;
}

QList<LineMonths> monthlyIncrease(const LineOrder& lines, const QHash<QString, QMap<int, qint64>>& rises,
                                  const QList<int>& months)
{
    QList<LineMonths> out;
    for (const Line& l : lines.lines()) {
        LineMonths lm{lines.nameOf(l.id), {}};
        const QMap<int, qint64> line = rises.value(l.id);
        // A month or a whole line without rises gives 0, so every line gets the same months.
        for (int m : months)
            lm.months << MonthTotal{m, line.value(m)};
        out << lm;
    }
    return out;
}

QList<int> chartedDevices(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances, qint64 jump)
{
    QList<int> charted;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].track.readings > 0 && (isJump(rows[i].track.increase, jump) || imbalances.contains(i)))
            charted << i;
    }
    std::stable_sort(charted.begin(), charted.end(), [&](int a, int b) {
        // Equal increases keep the row order.
        if (rows[a].track.increase != rows[b].track.increase)
            return rows[a].track.increase > rows[b].track.increase;
        return a < b;
    });
    // Cut only after the sort, so that the largest increases are the ones kept.
    if (charted.size() > kMaxDeviceCharts)
        charted.resize(kMaxDeviceCharts);
    return charted;
}

}  // namespace analysis
