#include "Tally.h"

#include "Steps.h"

#include <algorithm>

namespace analysis {

// What the tally keeps while it reads.
struct Tally::State {
    State(const Period& period, const QList<Line>& lines, const QList<Device>& devices, int stillDays);
    void add(const QString& product, const Reading& reading);
    // The registered devices, each product at its first row, with its track,
    // in the report's order (sortedDevices).
    QList<DeviceRow> deviceRows() const;
    // The rises stillCounters needs, for the lines of the rows with a stillSince.
    QHash<QString, QList<Rise>> risesOfStillLines(const QList<DeviceRow>& rows) const;
    Report finish(qint64 jump) const;

    Period m_period;
    Stamp m_end;  // the period's end, worked out once
    // The period's bounds as stored text 'YYYY-MM-DD 00:00:00': a reading
    // whose time is not a moment is in the period when its text is, compared
    // as text the way a query of the period selects it (the bounds are ASCII,
    // so QString's order agrees with the engine's order of UTF-8 bytes).
    QString m_beginText;
    QString m_endText;
    int m_stillDays;
    QList<Device> m_devices;
    LineOrder m_lines;
    QList<int> m_lineOf;  // device -> its line in m_lines
    QList<Track> m_tracks;
    QList<StillRun> m_stillRuns;
    QHash<QString, int> m_index;  // product -> device
    // The devices deviceRows lists, in its order: worked out once, since it
    // depends on the register alone and a large one takes a while to sort.
    QList<int> m_listed;
    QStringList m_listedLineNames;  // their lines' names
    QList<UnregisteredProduct> m_unregistered;
    QHash<QString, int> m_unregisteredIndex;
    QHash<QString, QMap<int, qint64>> m_monthly;  // line id -> month -> rises
    QList<QList<Rise>> m_rises;  // line -> rises in the period (device: its index)
    qint64 m_unreadable = 0;
    QList<UnreadableTime> m_unreadableNamed;
    qint64 m_seen = 0;
};

Tally::State::State(const Period& period, const QList<Line>& lines, const QList<Device>& devices, int stillDays)
    : m_period(period),
      m_end(period.end()),
      m_beginText(stampText(period.begin())),
      m_endText(stampText(m_end)),
      m_stillDays(stillDays),
      m_devices(devices),
      m_lines(lines, devices)
{
    m_tracks.resize(m_devices.size());
    m_stillRuns.resize(m_devices.size());
    m_rises.resize(m_lines.lines().size());
    m_index.reserve(m_devices.size());
    m_lineOf.reserve(m_devices.size());
    for (int i = 0; i < m_devices.size(); ++i) {
        if (!m_index.contains(m_devices[i].product))
            m_index.insert(m_devices[i].product, i);
        m_lineOf << m_lines.indexOf(m_devices[i].lineId);
    }
    QList<int> listed;
    QList<DeviceRow> rows;
    for (int i = 0; i < m_devices.size(); ++i) {
        if (m_index.value(m_devices[i].product) == i) {
            listed << i;
            rows << DeviceRow{m_devices[i], m_lines.nameOf(m_devices[i].lineId), Track{}, 0};
        }
    }
    m_listed.reserve(listed.size());
    m_listedLineNames.reserve(listed.size());
    for (const int row : deviceOrder(rows)) {
        m_listed << listed[row];
        m_listedLineNames << rows[row].lineName;
    }
}

void Tally::State::add(const QString& product, const Reading& reading)
{
    ++m_seen;
    if (reading.stamp <= 0) {
        // Placed anywhere, it would make rises out of order; named, it can be put right.
        if (reading.timeText < m_beginText || reading.timeText >= m_endText)
            return;
        if (m_unreadable++ < kMaxUnreadableNamed)
            m_unreadableNamed << UnreadableTime{product, reading.timeText};
        return;
    }
    const int device = m_index.value(product, -1);
    if (device >= 0) {
        const Track::Step step = m_tracks[device].add(m_period, reading);
        if (reading.count && reading.stamp < m_end)
            m_stillRuns[device].add(reading.stamp, step.rose, m_stillDays);
        if (step.rise > 0) {
            m_monthly[m_devices[device].lineId][monthOf(reading.stamp)] += step.rise;
            m_rises[m_lineOf[device]] << Rise{reading.stamp, device};
        }
        return;
    }
    int other = m_unregisteredIndex.value(product, -1);
    if (other < 0) {
        other = int(m_unregistered.size());
        m_unregistered.append({product, Track{}});
        m_unregisteredIndex.insert(product, other);
    }
    m_unregistered[other].track.add(m_period, reading);
}

QList<DeviceRow> Tally::State::deviceRows() const
{
    QList<DeviceRow> rows;
    rows.reserve(m_listed.size());
    for (int k = 0; k < m_listed.size(); ++k) {
        const int i = m_listed[k];
        const Track& t = m_tracks[i];
        const Stamp since = t.lastCountStamp > 0 ? m_stillRuns[i].since(t.lastCountStamp, m_stillDays) : 0;
        rows << DeviceRow{m_devices[i], m_listedLineNames[k], t, since};
    }
    return rows;
}

QHash<QString, QList<Rise>> Tally::State::risesOfStillLines(const QList<DeviceRow>& rows) const
{
    QHash<int, QList<Rise>> before;  // line -> its devices' last rises before the period
    for (const DeviceRow& row : rows) {
        if (row.stillSince > 0)
            before.insert(m_lines.indexOf(row.device.lineId), {});
    }
    // A device's rises before the period matter only through its last one: a
    // span reaches into the period, where the others are.
    for (int i = 0; i < m_devices.size(); ++i) {
        const auto line = before.find(m_lineOf[i]);
        if (line != before.end() && m_tracks[i].riseBefore > 0 && m_index.value(m_devices[i].product) == i)
            *line << Rise{m_tracks[i].riseBefore, i};
    }
    const auto byTime = [](const Rise& a, const Rise& b) { return a.stamp < b.stamp; };
    QHash<QString, QList<Rise>> rises;
    for (auto line = before.begin(); line != before.end(); ++line) {
        std::sort(line->begin(), line->end(), byTime);
        // In time order as read; products fed one after another need the sort.
        QList<Rise> inPeriod = m_rises[line.key()];
        std::stable_sort(inPeriod.begin(), inPeriod.end(), byTime);
        rises.insert(m_lines.lines()[line.key()].id, *line + inPeriod);
    }
    return rises;
}

Report Tally::State::finish(qint64 jump) const
{
    Report r;
    r.period = m_period;
    r.jump = jump;
    r.stillDays = m_stillDays;
    r.devices = deviceRows();
    const QHash<int, QString> imbalances = imbalancedPhases(r.devices);
    const QHash<int, QString> stills = stillCounters(r.devices, risesOfStillLines(r.devices));
    r.findings =
        sortedFindings(deviceFindings(r.devices, imbalances, stills, jump) + unregisteredFindings(m_unregistered));
    r.summary = summaryRows(m_lines, r.devices, r.findings, m_unregistered);
    r.total = totalRow(r.summary);
    r.monthly = monthlyIncrease(m_lines, m_monthly, m_period.months());
    r.chartDevices = chartedDevices(r.devices, imbalances, jump);
    r.unreadable = m_unreadable;
    r.unreadableNamed = m_unreadableNamed;
    return r;
}

Tally::Tally(const Period& period, const QList<Line>& lines, const QList<Device>& devices, int stillDays)
    : m(std::make_unique<State>(period, lines, devices, stillDays))
{ }

Tally::~Tally() = default;

void Tally::add(const QString& product, const Reading& reading)
{
    m->add(product, reading);
}

qint64 Tally::readingsSeen() const
{
    return m->m_seen;
}

Report Tally::finish(qint64 jump) const
{
    return m->finish(jump);
}

}  // namespace analysis
