#include "Tally.h"

#include "Steps.h"

#include <algorithm>
#include <limits>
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
    // in the report's order (deviceOrder's).
    QList<DeviceRow> deviceRows() const;
    // The rises stillCounters needs, by line, for the lines of the rows with a
    // stillSince; a device known by its place among its line's rows.
    std::vector<QList<Rise>> risesOfStillLines(const QList<DeviceRow>& rows) const;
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
    // The devices deviceRows lists, in its order: worked out once, since it
    // depends on the register alone and a large one takes a while to sort.
    QList<int> m_listed;
    QStringList m_listedLineNames;  // their lines' names
    std::vector<int> m_listedLines;  // their lines, indexes into m_lines
    std::vector<int> m_placeInLine;  // each one's place among its line's, from 0
    std::vector<TowerPhases> m_towers;  // the towers of those rows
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
    // The order and the towers are worked out on the devices' texts alone:
    // rows with their tracks, made for them, would be copied for nothing.
    QList<int> listed;
    QStringList lineNames;
    listed.reserve(m_devices.size());
    lineNames.reserve(m_devices.size());
    for (int i = 0; i < m_devices.size(); ++i) {
        if (m_index.value(m_devices[i].product) == i) {
            listed << i;
            lineNames << m_lines.nameOf(m_devices[i].lineId);
        }
    }
    m_listed.reserve(listed.size());
    m_listedLineNames.reserve(listed.size());
    m_listedLines.reserve(size_t(listed.size()));
    for (const int k : deviceOrder(m_devices, listed, lineNames)) {
        m_listed << listed[k];
        m_listedLineNames << lineNames[k];
        m_listedLines.push_back(m_lineOf[listed[k]]);
    }
    m_towers = towersOf(m_devices, m_listed);
    std::vector<int> ofLine(size_t(m_lines.lines().size()), 0);
    m_placeInLine.reserve(m_listedLines.size());
    for (const int line : m_listedLines)
        m_placeInLine.push_back(ofLine[size_t(line)]++);
    // Every finish copies the listed devices' texts into its rows, which
    // touches each text's header: the line ids, towers and phases are made
    // one text per distinct value (a handful that stay in the cache), the
    // products are made anew in the rows' order, one after another in
    // memory. Empty texts stay as they are: a null one and an empty one are
    // equal as keys.
    QHash<QString, QString> texts;
    const auto shared = [&](QString& text) {
        if (text.isEmpty())
            return;
        auto it = texts.constFind(text);
        if (it == texts.cend())
            it = texts.insert(text, text);
        text = *it;
    };
    for (const int i : std::as_const(m_listed)) {
        Device& d = m_devices[i];
        shared(d.lineId);
        shared(d.tower);
        shared(d.phase);
        if (!d.product.isEmpty())
            d.product = QString(d.product.constData(), d.product.size());
    }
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
    // The devices' last readings fall on a few hundred days: the day
    // m_stillDays before each is worked out once, kept in a small table by
    // the day (the moment of 00:00 of the day back; 0: before the calendar).
    struct DayBack {
        Stamp day = -1;
        Stamp back = 0;
    };
    std::vector<DayBack> daysBack(1024);
    const auto limitOf = [&](Stamp last) {
        const Stamp day = last / 1000000;
        DayBack& known = daysBack[size_t(day % 1024)];
        if (known.day != day)
            known = DayBack{day, daysBefore(day * 1000000, m_stillDays)};
        return known.back > 0 ? known.back + last % 1000000 : 0;
    };
    QList<DeviceRow> rows;
    rows.reserve(m_listed.size());
    for (int k = 0; k < m_listed.size(); ++k) {
        const int i = m_listed[k];
        const Track& t = m_tracks[size_t(i)];
        const StillRun& run = m_stillRuns[size_t(i)];
        const Stamp since = t.lastCountStamp > 0 && !run.empty() ? run.latestUpTo(limitOf(t.lastCountStamp)) : 0;
        rows << DeviceRow{m_devices[i], m_listedLineNames[k], t, since};
    }
    return rows;
}

std::vector<QList<Rise>> Tally::State::risesOfStillLines(const QList<DeviceRow>& rows) const
{
    // What the spans of a line's still devices reach, (after, upTo]: a rise
    // outside it falls in none of them, so it is left out.
    struct Reach {
        Stamp after = std::numeric_limits<Stamp>::max();
        Stamp upTo = 0;  // 0: no span on the line
        bool holds(Stamp s) const { return s > after && s <= upTo; }
    };
    const size_t lines = size_t(m_lines.lines().size());
    std::vector<Reach> reach(lines);
    for (int k = 0; k < rows.size(); ++k) {
        if (rows[k].stillSince > 0) {
            Reach& r = reach[size_t(m_listedLines[size_t(k)])];
            r.after = std::min(r.after, rows[k].stillSince);
            r.upTo = std::max(r.upTo, rows[k].track.lastCountStamp);
        }
    }
    // A device's rises before the period matter only through its last one: a
    // span reaches into the period, where the others are.
    std::vector<QList<Rise>> rises(lines);
    std::vector<qsizetype> sizes(lines, 0);
    const auto eachRise = [&](const auto& take) {
        for (int k = 0; k < m_listed.size(); ++k) {
            const size_t line = size_t(m_listedLines[size_t(k)]);
            const Reach& r = reach[line];
            if (r.upTo == 0)
                continue;
            const size_t i = size_t(m_listed[k]);
            if (r.holds(m_tracks[i].riseBefore))
                take(line, k, m_tracks[i].riseBefore);
            for (const Stamp s : m_riseTrails[i].stamps()) {
                if (r.holds(s))
                    take(line, k, s);
            }
        }
    };
    eachRise([&](size_t line, int, Stamp) { ++sizes[line]; });
    for (size_t line = 0; line < lines; ++line)
        rises[line].reserve(sizes[line]);
    eachRise([&](size_t line, int row, Stamp s) { rises[line] << Rise{s, m_placeInLine[size_t(row)]}; });
    // Only the moments are ordered: which of two devices that rose at the
    // same moment comes first tells nothing a span asks.
    const auto byTime = [](const Rise& a, const Rise& b) { return a.stamp < b.stamp; };
    for (QList<Rise>& line : rises)
        std::sort(line.begin(), line.end(), byTime);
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
    const QHash<int, QString> imbalances = imbalancedPhases(r.devices, m_towers);
    const QHash<int, QString> stills = stillCounters(r.devices, m_listedLines, risesOfStillLines(r.devices));
    // The rows are in the devices' order, so their findings come sorted: only
    // the unregistered ones, after them, need sorting.
    std::vector<bool> flagged;
    r.findings = deviceFindings(r.devices, imbalances, stills, jump, &flagged);
    r.findings += sortedFindings(unregisteredFindings(m_unregistered));
    r.summary = summaryRows(m_lines, r.devices, m_listedLines, flagged, m_unregistered);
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
