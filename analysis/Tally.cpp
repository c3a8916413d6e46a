#include "Tally.h"

#include "Steps.h"

#include <algorithm>
#include <future>
#include <vector>

namespace analysis {

// What the tally keeps while it reads.
struct Tally::State {
    State(const Period& period, const QList<Line>& lines, const QList<Device>& devices, int stillDays);
    // A registered product's key is its device's index; another's is -1 less
    // its index in m_unregistered.
    int keyOf(const QString& product);
    void add(int key, const Reading& reading);
    const QString& productOf(int key) const;
    // The registered devices, each product at its first row, with its track,
    // in the report's order (deviceOrder).
    QList<DeviceRow> deviceRows() const;
    // The rises stillCounters needs, for the lines of the rows with a stillSince.
    QHash<QString, QList<Rise>> risesOfStillLines(const QList<DeviceRow>& rows) const;
    QHash<QString, QMap<int, qint64>> monthlyRises() const;  // line id -> month -> rises
    QList<UnreadableTime> unreadableNamed() const;
    Report finish(qint64 jump) const;

    // An unreadable reading in the period, and where it stands among them.
    struct Unreadable {
        QString text;
        qint64 id = 0;
        qint64 seen = 0;  // as it came, among those of the same text and id
        int key = 0;
    };
    static bool namedBefore(const Unreadable& a, const Unreadable& b);

    Period m_period;
    Stamp m_begin;  // the period's bounds, worked out once
    Stamp m_end;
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
    std::vector<Track> m_tracks;
    std::vector<StillRun> m_stillRuns;
    std::vector<RiseTrail> m_riseTrails;  // device -> its rises in the period
    QHash<QString, int> m_index;  // product -> device
    // The devices deviceRows lists, in its order, with their lines' names:
    // worked out once, since it depends on the register alone, and while the
    // readings come in, since a large register takes a while to sort.
    struct Listing {
        QList<int> devices;
        QStringList lineNames;
    };
    static Listing listing(const QList<Device>& devices, const LineOrder& lines, const QHash<QString, int>& index);
    std::shared_future<Listing> m_listing;
    QList<UnregisteredProduct> m_unregistered;
    QHash<QString, int> m_unregisteredIndex;
    // The rises of each line in each month of the period, a row of months a
    // line; a month counted as year * 12 + month - 1, m_firstMonth first.
    int m_firstMonth = 0;
    int m_months = 0;
    std::vector<qint64> m_monthly;
    qint64 m_unreadable = 0;
    // Those the report names are the first kMaxUnreadableNamed in
    // namedBefore's order; kept: at most twice that many, those among them.
    std::vector<Unreadable> m_unreadableKept;
    qint64 m_seen = 0;
};

namespace {

int monthNumber(int yyyymm)
{
    return yyyymm / 100 * 12 + yyyymm % 100 - 1;
}

}  // namespace

Tally::State::State(const Period& period, const QList<Line>& lines, const QList<Device>& devices, int stillDays)
    : m_period(period),
      m_begin(period.begin()),
      m_end(period.end()),
      m_beginText(stampText(m_begin)),
      m_endText(stampText(m_end)),
      m_stillDays(stillDays),
      m_devices(devices),
      m_lines(lines, devices)
{
    m_tracks.resize(size_t(m_devices.size()));
    m_stillRuns.resize(size_t(m_devices.size()));
    m_riseTrails.resize(size_t(m_devices.size()));
    m_index.reserve(m_devices.size());
    m_lineOf.reserve(m_devices.size());
    for (int i = 0; i < m_devices.size(); ++i) {
        if (!m_index.contains(m_devices[i].product))
            m_index.insert(m_devices[i].product, i);
        m_lineOf << m_lines.indexOf(m_devices[i].lineId);
    }
    const QList<int> months = m_period.months();
    if (!months.isEmpty()) {
        m_firstMonth = monthNumber(months.first());
        m_months = int(months.size());
    }
    m_monthly.resize(size_t(m_lines.lines().size()) * size_t(m_months));
    // Copies of the register's containers share their texts: the sort reads
    // them, nothing changes them.
    m_listing = std::async(std::launch::async, listing, m_devices, m_lines, m_index).share();
}

Tally::State::Listing Tally::State::listing(const QList<Device>& devices, const LineOrder& lines,
                                            const QHash<QString, int>& index)
{
    // The order is worked out on the devices' texts alone: rows with their
    // tracks, made for it, would be copied for nothing.
    QList<int> listed;
    QStringList lineNames;
    listed.reserve(devices.size());
    lineNames.reserve(devices.size());
    for (int i = 0; i < devices.size(); ++i) {
        if (index.value(devices[i].product) == i) {
            listed << i;
            lineNames << lines.nameOf(devices[i].lineId);
        }
    }
    Listing out;
    out.devices.reserve(listed.size());
    out.lineNames.reserve(listed.size());
    for (const int k : deviceOrder(devices, listed, lineNames)) {
        out.devices << listed[k];
        out.lineNames << lineNames[k];
    }
    return out;
}

int Tally::State::keyOf(const QString& product)
{
    const int device = m_index.value(product, -1);
    if (device >= 0)
        return device;
    int other = m_unregisteredIndex.value(product, -1);
    if (other < 0) {
        // Only one read in the period gets a finding or a count.
        other = int(m_unregistered.size());
        m_unregistered.append({product, Track{}});
        m_unregisteredIndex.insert(product, other);
    }
    return -1 - other;
}

const QString& Tally::State::productOf(int key) const
{
    return key >= 0 ? m_devices[key].product : m_unregistered[-1 - key].product;
}

bool Tally::State::namedBefore(const Unreadable& a, const Unreadable& b)
{
    if (a.text != b.text)
        return a.text < b.text;
    if (a.id != b.id)
        return a.id < b.id;
    return a.seen < b.seen;
}

void Tally::State::add(int key, const Reading& reading)
{
    ++m_seen;
    if (reading.stamp <= 0) {
        // Placed anywhere, it would make rises out of order; named, it can be put right.
        if (reading.timeText < m_beginText || reading.timeText >= m_endText)
            return;
        ++m_unreadable;
        m_unreadableKept.push_back(Unreadable{reading.timeText, reading.id, m_seen, key});
        if (m_unreadableKept.size() == 2 * size_t(kMaxUnreadableNamed)) {
            const auto named = m_unreadableKept.begin() + kMaxUnreadableNamed;
            std::nth_element(m_unreadableKept.begin(), named, m_unreadableKept.end(), namedBefore);
            m_unreadableKept.erase(named, m_unreadableKept.end());
        }
        return;
    }
    if (key < 0) {
        m_unregistered[-1 - key].track.add(m_begin, m_end, reading);
        return;
    }
    const size_t device = size_t(key);
    const Track::Step step = m_tracks[device].add(m_begin, m_end, reading);
    if (reading.count && reading.stamp < m_end)
        m_stillRuns[device].add(reading.stamp, step.rose, m_stillDays);
    if (step.rise > 0) {
        // A rise is in the period, so in one of its months.
        const int month = monthNumber(monthOf(reading.stamp)) - m_firstMonth;
        if (month >= 0 && month < m_months)
            m_monthly[size_t(m_lineOf[key]) * size_t(m_months) + size_t(month)] += step.rise;
        m_riseTrails[device].add(reading.stamp, m_stillDays);
    }
}

QList<DeviceRow> Tally::State::deviceRows() const
{
    const Listing& listed = m_listing.get();
    QList<DeviceRow> rows;
    rows.reserve(listed.devices.size());
    for (int k = 0; k < listed.devices.size(); ++k) {
        const int i = listed.devices[k];
        const Track& t = m_tracks[size_t(i)];
        const Stamp since = t.lastCountStamp > 0 ? m_stillRuns[size_t(i)].since(t.lastCountStamp, m_stillDays) : 0;
        rows << DeviceRow{m_devices[i], listed.lineNames[k], t, since};
    }
    return rows;
}

QHash<QString, QList<Rise>> Tally::State::risesOfStillLines(const QList<DeviceRow>& rows) const
{
    QHash<int, QList<Rise>> of;  // line -> its devices' rises
    for (const DeviceRow& row : rows) {
        if (row.stillSince > 0)
            of.insert(m_lines.indexOf(row.device.lineId), {});
    }
    // A device's rises before the period matter only through its last one: a
    // span reaches into the period, where the others are.
    for (int i = 0; i < m_devices.size(); ++i) {
        const auto line = of.find(m_lineOf[i]);
        if (line == of.end() || m_index.value(m_devices[i].product) != i)
            continue;
        if (m_tracks[size_t(i)].riseBefore > 0)
            *line << Rise{m_tracks[size_t(i)].riseBefore, i};
        for (const Stamp s : m_riseTrails[size_t(i)].stamps())
            *line << Rise{s, i};
    }
    const auto byTime = [](const Rise& a, const Rise& b) { return a.stamp < b.stamp; };
    QHash<QString, QList<Rise>> rises;
    for (auto line = of.begin(); line != of.end(); ++line) {
        std::sort(line->begin(), line->end(), byTime);
        rises.insert(m_lines.lines()[line.key()].id, *line);
    }
    return rises;
}

QHash<QString, QMap<int, qint64>> Tally::State::monthlyRises() const
{
    QHash<QString, QMap<int, qint64>> rises;
    for (int l = 0; l < m_lines.lines().size(); ++l) {
        for (int k = 0; k < m_months; ++k) {
            const qint64 rise = m_monthly[size_t(l) * size_t(m_months) + size_t(k)];
            if (rise > 0) {
                const int month = m_firstMonth + k;
                rises[m_lines.lines()[l].id].insert(month / 12 * 100 + month % 12 + 1, rise);
            }
        }
    }
    return rises;
}

QList<UnreadableTime> Tally::State::unreadableNamed() const
{
    std::vector<Unreadable> kept = m_unreadableKept;
    const auto named = kept.begin() + qsizetype(std::min(kept.size(), size_t(kMaxUnreadableNamed)));
    std::partial_sort(kept.begin(), named, kept.end(), namedBefore);
    QList<UnreadableTime> out;
    for (auto it = kept.begin(); it != named; ++it)
        out << UnreadableTime{productOf(it->key), it->text};
    return out;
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
    r.monthly = monthlyIncrease(m_lines, monthlyRises(), m_period.months());
    r.chartDevices = chartedDevices(r.devices, imbalances, jump);
    r.unreadable = m_unreadable;
    r.unreadableNamed = unreadableNamed();
    return r;
}

Tally::Tally(const Period& period, const QList<Line>& lines, const QList<Device>& devices, int stillDays)
    : m(std::make_unique<State>(period, lines, devices, stillDays))
{ }

Tally::~Tally() = default;

void Tally::add(const QString& product, const Reading& reading)
{
    m->add(m->keyOf(product), reading);
}

int Tally::keyOf(const QString& product)
{
    return m->keyOf(product);
}

void Tally::add(int key, const Reading& reading)
{
    m->add(key, reading);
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
