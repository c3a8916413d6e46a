/*
 * Turns a time-ordered stream of counter readings into a finished report of findings, totals and
 * chart choices. Tally::add routes each reading to its device's Track, which sums the rises, and
 * to its StillRun, which remembers how long the count has stood still; rises are also booked by
 * line and month. Tally::finish then sorts the device rows and passes them through the free
 * functions below. Those functions share row indexes as keys, so the rows must not be reordered or
 * filtered once the first index has been taken. Moments travel as packed decimal stamps, with 0
 * meaning none throughout.
 */
#include "Analysis.h"

#include "StampText.h"

#include <QSet>
#include <algorithm>
#include <limits>
#include <vector>

namespace report {

// Shifts each field into its own decimal digits, so 2024-03-05 07:08:09 becomes 20240305070809.
// The year and the hour are widened to qint64 first, because fourteen digits do not fit an int. An
// invalid day gives 0, so a period with an invalid end date has end() == 0 and Track::add takes no
// reading.
Stamp packStamp(const QDate& day, int hour, int minute, int second)
{
    if (!day.isValid())
        return 0;
    return ((qint64(day.year()) * 100 + day.month()) * 100 + day.day()) * 1000000 + qint64(hour) * 10000 + minute * 100
        + second;
}

namespace {

// Uses the same digit layout as packStamp, which keeps stamps from text and stamps from dates
// comparable. Text that did not parse arrives as an empty optional and becomes 0.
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

// Drops the six time digits and splits the rest: for 20240305070809 the divisions give 2024, 3 and
// 5. A stamp of 0 gives month 0 and day 0, which is an invalid QDate, and daysBefore relies on
// that.
QDate dayOf(Stamp stamp)
{
    return QDate(int(stamp / 10000000000), int(stamp / 100000000 % 100), int(stamp / 1000000 % 100));
}

// Unpacks hhmmss into real seconds: 070809 gives 7 * 3600 + 8 * 60 + 9 = 25689. The packed digits
// cannot be subtracted directly, since they jump at every full minute and hour.
qint64 secondOfDay(Stamp stamp)
{
    const qint64 time = stamp % 1000000;
    return time / 10000 * 3600 + time / 100 % 100 * 60 + time % 100;
}

}  // namespace

// Only the date goes through the calendar; the six time digits are added back unchanged. A
// negative count moves forward, which StillRun::add uses. The result is 0 when the stamp holds no
// valid date or the shifted date leaves the years from 1 on, so callers must treat 0 as no answer
// and not as an early moment.
Stamp daysBefore(Stamp stamp, int days)
{
    // Widened before the negation, so even the smallest int can be negated.
    const QDate day = dayOf(stamp).addDays(-qint64(days));
    if (!day.isValid() || day.year() < 1)
        return 0;
    return packStamp(day) + stamp % 1000000;
}

// Adds the difference in time of day to the difference in dates before dividing, so an unfinished
// day does not count: from the 1st at 12:00 to the 3rd at 11:00 is 2 * 86400 - 3600 = 169200
// seconds, which gives 1.
qint64 daysBetween(Stamp from, Stamp to)
{
    return ((dayOf(to).toJulianDay() - dayOf(from).toJulianDay()) * 86400 + secondOfDay(to) - secondOfDay(from))
        / 86400;
}

// Undoes the packing digit by digit. No moment gives an empty string, so texts built from it show
// nothing rather than a row of zeros.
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
    // The length is passed along, so the buffer needs no terminator.
    return QString::fromLatin1(text, sizeof text);
}

// Steps over the first days of the months, so a period from 31 January to 1 February yields both
// months, and addMonths never has to shorten a day such as the 31st. An invalid or reversed period
// yields an empty list.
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

QString kindName(FindingKind kind)
{
    // Without a default case, a compiler that warns about unhandled enum values can point at a
    // kind added without a name here.
    switch (kind) {
    case FindingKind::Jump: return QStringLiteral("放电次数突增");
    case FindingKind::Imbalance: return QStringLiteral("三相不平衡");
    case FindingKind::Fallback: return QStringLiteral("计数回退");
    case FindingKind::Still: return QStringLiteral("长期未动作");
    case FindingKind::Battery: return QStringLiteral("电池预警");
    case FindingKind::Unread: return QStringLiteral("未巡检");
    case FindingKind::Unregistered: return QStringLiteral("未登记设备");
    }
    return QString();
}

// Handles a reading in one of three ways: ignored, used as baseline before the period, or counted
// in it. With a baseline of 10 and then 12, 3 and 5 in the period, the rises are 2, 0 and 2, so
// increase is 4 with one fall, although the last count lies below the first. Increase is therefore
// not lastCount minus startCount.
Track::Step Track::add(const Period& period, const Reading& reading)
{
    if (reading.stamp <= 0 || reading.stamp >= period.end())
        return {};
    // Worked out before previous is overwritten below. A device's first count has nothing to
    // compare with and is no rise.
    const bool rose = reading.count && previous && *reading.count > *previous;
    if (reading.stamp < period.begin()) {
        // Only the last reading before the period matters: the rises are
        // counted from it.
        if (reading.count) {
            // Kept apart from the baseline because later readings before the period may repeat the
            // same count; risesOfStillLines needs the moment of the rise itself.
            if (rose)
                riseBefore = reading.stamp;
            hasBaseline = true;
            baselineStamp = reading.stamp;
            baselineCount = *reading.count;
            startCount = reading.count;
            previous = reading.count;
        }
        // The rise stays 0 so that nothing from before the period reaches the monthly totals,
        // while rose still tells the StillRun to start over.
        return {0, rose};
    }
    // Readings without a count also pass here: they make the device read and supply its latest
    // battery state, even an empty one.
    ++readings;
    lastStamp = reading.stamp;
    lastBattery = reading.battery;
    // previous stays as it was, so the next reading with a count is compared across the gap and no
    // rise is lost.
    if (!reading.count)
        return {};
    lastCount = reading.count;
    lastCountStamp = reading.stamp;
    const qint64 c = *reading.count;
    qint64 rise = 0;
    // Without a baseline the first count in the period only sets the starting point: 50 followed
    // by 53 is an increase of 3, not 53.
    if (!previous) {
        startCount = c;
    } else if (c > *previous) {
        rise = c - *previous;
    } else if (c < *previous) {
        // Only the first fall keeps its details; later ones just raise the number that
        // deviceFindings mentions.
        if (falls++ == 0) {
            fallStamp = reading.stamp;
            fallCount = c;
            fallPrevious = *previous;
        }
    }
    // Also taken over after a fall, so later rises are measured from the lower level and the drop
    // is not subtracted from increase.
    previous = c;
    increase += rise;
    return {rise, rose};
}

// A rise ends the stillness, so the run restarts with this reading. With days = 2 and readings at
// noon on days 1 to 4, the reading of day 4 drops day 1, because day 2 is now far enough back;
// days 2, 3 and 4 stay, and since() answers day 2. The value of days must be the same in each
// call, as m_dropFrom is kept between calls.
void StillRun::add(Stamp stamp, bool rose, int days)
{
    if (rose) {
        m_stamps.clear();
        m_dropFrom = 0;
    }
    m_stamps.push_back(stamp);
    // Of the moments at least `days` before this one only the latest can
    // still be the one a judgement starts from: later readings only move the
    // limit later. So the first goes once the second is that far back; that
    // moment comes from the calendar, once for each second moment.
    while (m_stamps.size() >= 3) {
        // The cached moment belongs to the current second entry, so it is reset whenever the front
        // of the vector changes. If the calendar cannot give it, the largest Stamp keeps the entry
        // in place.
        if (m_dropFrom == 0) {
            const Stamp after = daysBefore(m_stamps[1], -days);
            m_dropFrom = after > 0 ? after : std::numeric_limits<Stamp>::max();
        }
        if (stamp < m_dropFrom)
            break;
        m_stamps.erase(m_stamps.begin());
        m_dropFrom = 0;
    }
}

// Searches from the newest entry back, so the first match is the latest one. When the limit cannot
// be worked out it is 0, which no stored stamp reaches, as Tally::add feeds positive stamps only;
// the answer is then 0 as well.
Stamp StillRun::since(Stamp last, int days) const
{
    const Stamp limit = daysBefore(last, days);
    for (auto it = m_stamps.rbegin(); it != m_stamps.rend(); ++it) {
        if (*it <= limit)
            return *it;
    }
    return 0;
}

// The threshold itself counts: with jump 10, an increase of 10 is a jump and 9 is not.
bool isJump(qint64 increase, qint64 jump)
{
    return increase >= jump;
}

// Flags a phase with at least three times the larger of the other two. The floor of 1 keeps two
// quiet phases from making every small rise stand out: 6 against 2 and 1 is flagged, 5 against 2
// and 1 is not, and 2 against 0 and 0 is not.
bool isImbalanced(qint64 phase, qint64 other1, qint64 other2)
{
    const qint64 larger = std::max({other1, other2, qint64(1)});
    return phase >= 3 && phase >= 3 * larger;
}

// Walks both strings together, comparing runs of digits as numbers and other characters by code.
// The numbers are never converted, so long product numbers cannot overflow.
bool naturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Compare the numbers without their leading zeros, by length first.
            qsizetype is = i, js = j;
            // Stops before the last digit, so a run of zeros keeps one digit and compares as 0.
            while (is + 1 < ie && a[is] == u'0')
                ++is;
            while (js + 1 < je && b[js] == u'0')
                ++js;
            // Without leading zeros the longer run is the larger number: in T2 and T10 the lengths
            // are 1 and 2, so T2 comes first.
            if (ie - is != je - js)
                return ie - is < je - js;
            const int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js));
            if (c != 0)
                return c < 0;
            // Equal values with different padding still need a fixed order: T2 goes before T02.
            // Without this, different texts would compare as equal.
            if (ie - i != je - j)
                return ie - i < je - j;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One string has run out here; the one with less left is the prefix and comes first, and equal
    // strings give false.
    return a.size() - i < b.size() - j;
}

// Adding the lines known only from the register guarantees that indexOf finds a line for each of
// these devices. Tally and summaryRows use that index without checking it.
LineOrder::LineOrder(const QList<Line>& table, const QList<Device>& devices)
{
    for (const Line& l : table) {
        if (!m_index.contains(l.id)) {
            m_index.insert(l.id, int(m_lines.size()));
            m_lines << l;
        }
    }
    for (const Device& d : devices) {
        if (!m_index.contains(d.lineId)) {
            m_index.insert(d.lineId, int(m_lines.size()));
            m_lines << Line{d.lineId, QString()};
        }
    }
}

// Falls back to the id both for an unknown line and for a line with an empty name, so the report
// does not show a blank line name for a known id.
QString LineOrder::nameOf(const QString& id) const
{
    const int i = indexOf(id);
    if (i < 0 || m_lines[i].name.isEmpty())
        return id;
    return m_lines[i].name;
}

namespace {

struct SortKey {
    bool unregistered;
    QString lineName;
    QString lineId;
    QString tower;
    QString phase;
    QString product;
};

// The line name decides before the id, and the id then keeps two lines of the same name from
// mixing their towers. Unregistered entries go last whatever their other fields hold.
bool keyLess(const SortKey& a, const SortKey& b)
{
    if (a.unregistered != b.unregistered)
        return !a.unregistered;
    if (a.lineName != b.lineName)
        return naturalLess(a.lineName, b.lineName);
    if (a.lineId != b.lineId)
        return naturalLess(a.lineId, b.lineId);
    if (a.tower != b.tower)
        return naturalLess(a.tower, b.tower);
    if (a.phase != b.phase)
        return a.phase < b.phase;
    return naturalLess(a.product, b.product);
}

// Sorts items by their keys, made once: the sort compares each item many
// times. less breaks ties between equal keys.
template <typename T, typename KeyOf, typename Less>
QList<T> sortedByKey(const QList<T>& items, const KeyOf& keyOf, const Less& less)
{
    // Pairs each key with its item's index, so the sort moves keys and indexes and the items are
    // copied once, at the end.
    std::vector<std::pair<SortKey, int>> keys;
    keys.reserve(items.size());
    for (int i = 0; i < items.size(); ++i)
        keys.push_back({keyOf(items[i]), i});
    // Keys that are not less either way are equal, and only then does less decide. If that does
    // not separate them either, the stable sort keeps the incoming order.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (keyLess(a.first, b.first))
            return true;
        if (keyLess(b.first, a.first))
            return false;
        return less(items[a.second], items[b.second]);
    });
    QList<T> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys)
        sorted << items[k.second];
    return sorted;
}

QString countText(const std::optional<qint64>& c)
{
    return c ? QString::number(*c) : QStringLiteral("无");
}

}  // namespace

QList<DeviceRow> sortedDevices(const QList<DeviceRow>& rows)
{
    return sortedByKey(
        rows,
        [](const DeviceRow& r) {
            const Device& d = r.device;
            return SortKey{false, r.lineName, d.lineId, d.tower, d.phase, d.product};
        },
        [](const DeviceRow&, const DeviceRow&) { return false; });
}

// Groups the read devices by tower and phase, then compares each phase with the other two. The
// result is keyed by index into the given rows. At most one phase per tower can be flagged, since
// two cannot each be three times the other.
QHash<int, QString> imbalancedPhases(const QList<DeviceRow>& rows)
{
    static const QStringList kPhases{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    QHash<QString, QHash<QString, QList<int>>> towers;  // line id + tower -> phase -> devices
    for (int i = 0; i < rows.size(); ++i) {
        const Device& d = rows[i].device;
        // The null character keeps line id and tower apart: without it, line L1 with tower 23 and
        // line L12 with tower 3 would share a key.
        if (rows[i].track.readings > 0)
            towers[d.lineId + QChar(0) + d.tower][d.phase.toUpper()] << i;
    }
    QHash<int, QString> imbalances;
    for (const auto& phases : std::as_const(towers)) {
        bool complete = true;
        // A missing phase leaves nothing to compare, and two devices on one phase leave no single
        // increase to take, so such towers are skipped.
        for (const QString& p : kPhases)
            complete = complete && phases.value(p).size() == 1;
        if (!complete)
            continue;
        const int device[3] = {phases.value(kPhases[0])[0], phases.value(kPhases[1])[0], phases.value(kPhases[2])[0]};
        const qint64 inc[3] = {rows[device[0]].track.increase, rows[device[1]].track.increase,
                               rows[device[2]].track.increase};
        const QString detail = QStringLiteral("A相 %1，B相 %2，C相 %3").arg(inc[0]).arg(inc[1]).arg(inc[2]);
        for (int p = 0; p < 3; ++p) {
            // The two remainders pick the other phases in turn: for p = 1 they are 2 and 0.
            if (isImbalanced(inc[p], inc[(p + 1) % 3], inc[(p + 2) % 3]))
                imbalances.insert(device[p], detail);
        }
    }
    return imbalances;
}

// Takes a logarithmic step per rise and per span instead of scanning the rises for each span. For
// rises of device 0 at moment 1, device 1 at 2 and device 0 at 3, the span (1, 3] gives 2: device
// 0 has its mark at its second rise only, and device 1 has one.
QList<int> devicesRisenIn(const QList<Rise>& rises, const QList<Span>& spans)
{
    // The spans by their end; the rises swept in time order up to each end,
    // with a Fenwick tree over the rises that marks each device's latest rise
    // so far: the marks after a span's start are the devices that rose in it.
    const qsizetype n = rises.size();
    // Counted from 1, as the steps by the lowest set bit need; mark and marksBefore translate from
    // the positions in rises.
    std::vector<int> tree(size_t(n) + 1, 0);
    const auto mark = [&](qsizetype at, int by) {
        for (qsizetype i = at + 1; i <= n; i += i & -i)
            tree[size_t(i)] += by;
    };
    const auto marksBefore = [&](qsizetype end) {
        int sum = 0;
        for (qsizetype i = end; i > 0; i -= i & -i)
            sum += tree[size_t(i)];
        return sum;
    };
    std::vector<int> order(size_t(spans.size()));
    for (int i = 0; i < spans.size(); ++i)
        order[size_t(i)] = i;
    // Ascending ends let swept move only forward, so each rise is marked once over all spans.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return spans[a].upTo < spans[b].upTo; });
    QHash<int, qsizetype> latest;  // device -> its latest rise swept
    QList<int> counts(spans.size(), 0);
    qsizetype swept = 0;
    for (int s : order) {
        const Span& span = spans[s];
        for (; swept < n && rises[swept].stamp <= span.upTo; ++swept) {
            const auto it = latest.find(rises[swept].device);
            if (it != latest.end()) {
                // Moving the mark instead of adding another keeps a device from counting twice in
                // one span.
                mark(*it, -1);
                *it = swept;
            } else {
                latest.insert(rises[swept].device, swept);
            }
            mark(swept, 1);
        }
        // Finds the first rise later than the span's start, so a rise exactly at that moment is
        // left out, while one exactly at upTo was swept in above.
        const qsizetype first = std::upper_bound(rises.begin(), rises.begin() + swept, span.after,
                                                 [](Stamp after, const Rise& r) { return after < r.stamp; })
            - rises.begin();
        counts[s] = marksBefore(swept) - marksBefore(first);
    }
    return counts;
}

// Collects the candidates by line, so the rises of a line are swept once for all of them. The
// rises number devices by register position and not by row index, which works because
// devicesRisenIn only needs to tell them apart.
QHash<int, QString> stillCounters(const QList<DeviceRow>& rows, const QHash<QString, QList<Rise>>& rises)
{
    QHash<QString, QList<int>> still;  // line id -> devices
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].stillSince > 0 && rows[i].track.lastCountStamp > 0)
            still[rows[i].device.lineId] << i;
    }
    QHash<int, QString> found;
    for (auto line = still.cbegin(); line != still.cend(); ++line) {
        QList<Span> spans;
        for (int i : line.value())
            spans << Span{rows[i].stillSince, rows[i].track.lastCountStamp};
        // The device itself did not rise in its span, so only others count.
        const QList<int> moved = devicesRisenIn(rises.value(line.key()), spans);
        // spans and moved follow the order of the line's device list, so k addresses the same
        // device in all three.
        for (int k = 0; k < spans.size(); ++k) {
            if (moved[k] == 0)
                continue;  // a quiet line: nothing tells a stuck counter from a quiet one
            const Track& t = rows[line.value()[k]].track;
            found.insert(line.value()[k],
                         QStringLiteral("自 %1 起 %2 天未动作，计数 %3，同线路 %4 台设备期间有动作")
                             .arg(stampText(spans[k].after).left(10))
                             .arg(daysBetween(spans[k].after, spans[k].upTo))
                             .arg(t.lastCount.value_or(0))
                             .arg(moved[k]));
        }
    }
    return found;
}

// Both hashes must come from these same rows in this order, as they are looked up by row index.
// One device can collect several findings, except that an unread one gets just that finding.
QList<Finding> deviceFindings(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances,
                              const QHash<int, QString>& stills, qint64 jump)
{
    QList<Finding> findings;
    for (int i = 0; i < rows.size(); ++i) {
        const Device& d = rows[i].device;
        const Track& t = rows[i].track;
        const auto add = [&](FindingKind kind, const QString& detail, Stamp last) {
            findings << Finding{d.product, rows[i].lineName, d.lineId, d.tower, d.phase, kind, detail, last};
        };
        if (t.readings == 0) {
            add(FindingKind::Unread,
                t.hasBaseline ? QStringLiteral("期间内无读数，上次读数 %1").arg(t.baselineCount)
                              : QStringLiteral("期间内无读数，此前也无读数"),
                t.hasBaseline ? t.baselineStamp : 0);
            // An unread device has no increase or battery state from the period; going on would
            // flag its empty battery text as a warning.
            continue;
        }
        if (isJump(t.increase, jump))
            add(FindingKind::Jump,
                QStringLiteral("增量 %1（%2 → %3，阈值 %4）")
                    .arg(t.increase)
                    .arg(countText(t.startCount), countText(t.lastCount))
                    .arg(jump),
                t.lastStamp);
        if (imbalances.contains(i))
            add(FindingKind::Imbalance, imbalances.value(i), t.lastStamp);
        if (t.falls > 0) {
            QString detail =
                QStringLiteral("%1 读数 %2，前次 %3").arg(stampText(t.fallStamp)).arg(t.fallCount).arg(t.fallPrevious);
            if (t.falls > 1)
                detail += QStringLiteral("，期间共回退 %1 次").arg(t.falls);
            add(FindingKind::Fallback, detail, t.lastStamp);
        }
        if (stills.contains(i))
            add(FindingKind::Still, stills.value(i), t.lastStamp);
        // Anything but the exact normal text is a warning, an empty state included, so an unknown
        // state is shown rather than passed over.
        if (t.lastBattery != QStringLiteral("正常"))
            add(FindingKind::Battery,
                t.lastBattery.isEmpty() ? QStringLiteral("电池状态为空")
                                        : QStringLiteral("电池状态 %1").arg(t.lastBattery),
                t.lastStamp);
    }
    return findings;
}

QList<Finding> unregisteredFindings(const QList<UnregisteredProduct>& products)
{
    QList<Finding> findings;
    for (const UnregisteredProduct& u : products) {
        // A product may have been entered through a reading outside the period; its track then
        // counts none and it is left out.
        if (u.track.readings == 0)
            continue;
        findings << Finding{
            u.product,
            QString(),
            QString(),
            QString(),
            QString(),
            FindingKind::Unregistered,
            QStringLiteral("期间内 %1 条读数，最后计数 %2").arg(u.track.readings).arg(countText(u.track.lastCount)),
            u.track.lastStamp};
    }
    return findings;
}

QList<Finding> sortedFindings(const QList<Finding>& findings)
{
    return sortedByKey(
        findings,
        [](const Finding& f) {
            // Unregistered findings have no line or tower, and their empty names would sort first;
            // the flag puts them last.
            return SortKey{f.kind == FindingKind::Unregistered, f.lineName, f.lineId, f.tower, f.phase, f.product};
        },
        [](const Finding& a, const Finding& b) { return int(a.kind) < int(b.kind); });
}

// Findings must be complete before this runs, because the flagged column is drawn from them. The
// rows must use lines known to the LineOrder, as their index goes straight into summary.
QList<SummaryRow> summaryRows(const LineOrder& lines, const QList<DeviceRow>& rows, const QList<Finding>& findings,
                              const QList<UnregisteredProduct>& unregistered)
{
    QList<SummaryRow> summary(lines.lines().size());
    for (int l = 0; l < summary.size(); ++l)
        summary[l].lineName = lines.nameOf(lines.lines()[l].id);
    // A set, so a device with both a jump and a battery warning adds 1 to flagged. An unread
    // device is flagged too, since that is also a finding.
    QSet<QString> flagged;  // line id + product
    for (const Finding& f : findings) {
        if (f.kind != FindingKind::Unregistered)
            flagged.insert(f.lineId + QChar(0) + f.product);
    }
    for (const DeviceRow& row : rows) {
        SummaryRow& s = summary[lines.indexOf(row.device.lineId)];
        const Track& t = row.track;
        ++s.registered;
        if (t.readings > 0)
            ++s.read;
        s.readings += t.readings;
        s.increase += t.increase;
        if (flagged.contains(row.device.lineId + QChar(0) + row.device.product))
            ++s.flagged;
    }
    // These products have no register entry, so registered stays 0, and each one read counts as
    // flagged.
    SummaryRow others{QStringLiteral("未登记设备"), 0, 0, 0, 0, 0};
    for (const UnregisteredProduct& u : unregistered) {
        if (u.track.readings == 0)
            continue;
        ++others.read;
        ++others.flagged;
        others.readings += u.track.readings;
        others.increase += u.track.increase;
    }
    if (others.read > 0)
        summary << others;
    return summary;
}

// Sums the given rows as they are, including the one for unregistered products when summaryRows
// added it.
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
        // A month without rises gives 0, so each line has the same months in the same order.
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
    // Sorted before the cut below, so the devices dropped are those with the smallest increases.
    std::stable_sort(charted.begin(), charted.end(), [&](int a, int b) {
        if (rows[a].track.increase != rows[b].track.increase)
            return rows[a].track.increase > rows[b].track.increase;
        return a < b;
    });
    if (charted.size() > kMaxDeviceCharts)
        charted.resize(kMaxDeviceCharts);
    return charted;
}

// Members are initialised in the order the class declares them, so m_period must stay declared
// before m_end, which is worked out from it.
Tally::Tally(const Period& period, const QList<Line>& lines, const QList<Device>& devices, int stillDays)
    : m_period(period), m_end(period.end()), m_stillDays(stillDays), m_devices(devices), m_lines(lines, devices)
{
    m_tracks.resize(m_devices.size());
    m_stillRuns.resize(m_devices.size());
    m_rises.resize(m_lines.lines().size());
    m_index.reserve(m_devices.size());
    m_lineOf.reserve(m_devices.size());
    for (int i = 0; i < m_devices.size(); ++i) {
        // Only the first row of a product is entered. A repeated row still takes a slot, which
        // keeps the parallel lists aligned, but receives no readings, and deviceRows leaves it
        // out.
        if (!m_index.contains(m_devices[i].product))
            m_index.insert(m_devices[i].product, i);
        m_lineOf << m_lines.indexOf(m_devices[i].lineId);
    }
}

void Tally::add(const QString& product, const Reading& reading)
{
    ++m_seen;
    if (reading.stamp <= 0) {
        // Placed anywhere, it would make rises out of order; named, it can be put right.
        if (m_unreadable++ < kMaxUnreadableNamed)
            m_unreadableNamed << UnreadableTime{product, reading.timeText};
        return;
    }
    const int device = m_index.value(product, -1);
    if (device >= 0) {
        const Track::Step step = m_tracks[device].add(m_period, reading);
        // Runs after the track, which supplies rose. Readings before the period are fed too, so a
        // stillness can begin before it; those at or after the end are kept out, as in Track::add.
        if (reading.count && reading.stamp < m_end)
            m_stillRuns[device].add(reading.stamp, step.rose, m_stillDays);
        if (step.rise > 0) {
            // A rise is booked to the month of the later reading: 10 on 30 January and 14 on 2
            // February puts 4 in February.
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
    // The step is not used here: without a register entry there is no line to book a rise to.
    m_unregistered[other].track.add(m_period, reading);
}

QList<DeviceRow> Tally::deviceRows() const
{
    QList<DeviceRow> rows;
    for (int i = 0; i < m_devices.size(); ++i) {
        // The index holds a product's first row, so a later row of the same product fails this
        // test.
        if (m_index.value(m_devices[i].product) != i)
            continue;
        const Track& t = m_tracks[i];
        const Stamp since = t.lastCountStamp > 0 ? m_stillRuns[i].since(t.lastCountStamp, m_stillDays) : 0;
        rows << DeviceRow{m_devices[i], m_lines.nameOf(m_devices[i].lineId), t, since};
    }
    return rows;
}

// Limits the work to lines with a still candidate: only those get an entry in before, and find()
// skips the devices of the others.
QHash<QString, QList<Rise>> Tally::risesOfStillLines(const QList<DeviceRow>& rows) const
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
        // The rises before the period all precede those in it, so joining the two sorted lists
        // keeps the time order that devicesRisenIn needs.
        rises.insert(m_lines.lines()[line.key()].id, *line + inPeriod);
    }
    return rises;
}

// Changes nothing in the tally, so it can be called again with another threshold.
Report Tally::finish(qint64 jump) const
{
    Report r;
    r.period = m_period;
    r.jump = jump;
    r.stillDays = m_stillDays;
    // Sorting comes first because imbalances, stills and chartDevices all hold indexes into this
    // list.
    r.devices = sortedDevices(deviceRows());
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

}  // namespace report
