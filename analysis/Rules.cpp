/*
 * Judges the devices' tracks and writes the findings with their detail texts. Some rules need only
 * one device's numbers, but imbalance compares the phases of a tower and stillness compares a
 * device with others on its line. Those two are worked out first, by towersOf with
 * imbalancedPhases and by stillCounters with devicesRisenIn, as maps from row index to detail.
 * deviceFindings then merges them with the single-device rules in one pass over the rows. The
 * towers, the maps and the rows must therefore all come from the same row order.
 */
#include "Rules.h"
#include "ReadingText.h"

#include "Steps.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace analysis {

QString kindName(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Jump: return QStringLiteral("放电次数突增");
    case FindingKind::Imbalance: return QStringLiteral("三相动作不一致");
    case FindingKind::Fallback: return QStringLiteral("计数回退");
    case FindingKind::Still: return QStringLiteral("长期未动作");
    case FindingKind::Battery: return QStringLiteral("电池预警");
    case FindingKind::Unread: return QStringLiteral("未巡检");
    case FindingKind::Unregistered: return QStringLiteral("未登记设备");
    }
    // Reached only by a value outside the enum.
    return QString();
}

// The threshold itself counts: with a jump of 10, an increase of 10 is flagged and 9 is not.
bool isJump(qint64 increase, qint64 jump)
{
    return increase >= jump;
}

// The larger of the other two counts as at least 1, so small numbers don't trip the rule: 3
// against 0 and 0 is imbalanced, 2 against 0 and 0 is not. With 6 against 2 and 1, 6 >= 3 * 2
// holds; 5 would fail.
bool isImbalanced(qint64 phase, qint64 other1, qint64 other2)
{
    const qint64 larger = std::max({other1, other2, qint64(1)});
    return phase >= 3 && phase >= 3 * larger;
}

namespace {

// A finding's detail put together piece by piece: a finish writes thousands,
// and QString::arg goes through the whole text again for every argument.
class Text {
public:
    Text() { m_text.reserve(48); }
    Text& operator<<(QStringView piece)
    {
        m_text.append(piece);
        return *this;
    }
    Text& operator<<(qint64 n)
    {
        // The longest qint64 takes 20 characters with its sign, so to_chars has room for any
        // value.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        m_text.append(QLatin1StringView(digits, end - digits));
        return *this;
    }
    // A missing count is written as a word, so that it can't be taken for 0.
    Text& operator<<(const std::optional<qint64>& count)
    {
        return count ? *this << *count : *this << u"无";
    }
    // Moves the text out, so a Text is good for one conversion, as the last step.
    operator QString() { return std::move(m_text); }

private:
    QString m_text;
};

}  // namespace

namespace {

// The towers of n rows, the i-th row's device deviceAt(i).
template <typename DeviceAt>
std::vector<TowerPhases> towersOf(qsizetype n, const DeviceAt& deviceAt)
{
    // The row numbers i are what a tower stores, so they are valid only for a list in the same
    // order as the one deviceAt reads.
    std::vector<TowerPhases> towers;
    QHash<std::pair<QString, QString>, int> index;  // (line id, tower) -> its place in towers, from 1
    index.reserve(n / 3 + 1);
    for (int i = 0; i < n; ++i) {
        const Device& d = deviceAt(i);
        // Only a single letter A to C, in either case, places a device in a tower; other devices
        // take no part in the imbalance rule.
        if (d.phase.size() != 1)
            continue;
        const char16_t phase = d.phase.front().toUpper().unicode();
        if (phase < u'A' || phase > u'C')
            continue;
        // The hash gives 0 for a new key, which is why places are counted from 1: 0 means the
        // tower has yet to be made.
        int& at = index[{d.lineId, d.tower}];
        if (at == 0) {
            towers.emplace_back();
            at = int(towers.size());
        }
        towers[size_t(at - 1)].phase[phase - u'A'].push_back(i);
    }
    return towers;
}

}  // namespace

std::vector<TowerPhases> towersOf(const QList<DeviceRow>& rows)
{
    return towersOf(rows.size(), [&](int i) -> const Device& { return rows[i].device; });
}

std::vector<TowerPhases> towersOf(const QList<Device>& devices, const QList<int>& listed)
{
    // Stores positions in listed, not device indexes, so they match rows made in listed's order.
    return towersOf(listed.size(), [&](int i) -> const Device& { return devices[listed[i]]; });
}

// The towers must have been built for these same rows. The result is keyed by row index and holds
// only the phase that stands out, with all three increases in its text.
QHash<int, QString> imbalancedPhases(const QList<DeviceRow>& rows, const std::vector<TowerPhases>& towers)
{
    QHash<int, QString> imbalances;
    for (const TowerPhases& t : towers) {
        // A, B and C each read exactly once make the tower complete.
        int device[3] = {-1, -1, -1};
        bool complete = true;
        for (int p = 0; p < 3 && complete; ++p) {
            for (const int i : t.phase[p]) {
                // A device without readings in the period doesn't count, so one that is not read
                // beside one that is leaves the tower complete.
                if (rows[i].track.readings <= 0)
                    continue;
                // A second read device on the same phase leaves no single increase to compare, so
                // the tower is passed over.
                if (device[p] >= 0) {
                    complete = false;
                    break;
                }
                device[p] = i;
            }
            complete = complete && device[p] >= 0;
        }
        if (!complete)
            continue;
        const qint64 inc[3] = {rows[device[0]].track.increase, rows[device[1]].track.increase,
                               rows[device[2]].track.increase};
        QString detail;
        for (int p = 0; p < 3; ++p) {
            // The other two phases are found by wrapping round: for B, p = 1, they are 2 and 0.
            // With increases 9, 3 and 2 only A is reported, as 9 >= 3 * 3.
            if (!isImbalanced(inc[p], inc[(p + 1) % 3], inc[(p + 2) % 3]))
                continue;
            if (detail.isNull())
                detail = Text() << u"A相 " << inc[0] << u"，B相 " << inc[1] << u"，C相 " << inc[2];
            imbalances.insert(device[p], detail);
        }
    }
    return imbalances;
}

// Counts for each span the different devices with a rise after its start and up to its end, that
// end included. The rises must be sorted by stamp, and their device numbers must be small and not
// negative, as they index a table. Sorting the spans by end lets one sweep over the rises serve
// them all.
QList<int> devicesRisenIn(const QList<Rise>& rises, const QList<Span>& spans)
{
    // The spans by their end; the rises swept in time order up to each end,
    // with a Fenwick tree over the rises that marks each device's latest rise
    // so far: the marks after a span's start are the devices that rose in it.
    const qsizetype n = rises.size();
    std::vector<int> tree(size_t(n) + 1, 0);
    const auto mark = [&](qsizetype at, int by) {
        // The tree counts from 1, and i & -i is the lowest set bit: a mark at place 4 updates
        // nodes 5, 6 and 8.
        for (qsizetype i = at + 1; i <= n; i += i & -i)
            tree[size_t(i)] += by;
    };
    // Sums the marks at places 0 to end - 1; for end 6 it adds nodes 6 and 4.
    const auto marksBefore = [&](qsizetype end) {
        int sum = 0;
        for (qsizetype i = end; i > 0; i -= i & -i)
            sum += tree[size_t(i)];
        return sum;
    };
    std::vector<int> order(size_t(spans.size()));
    for (int i = 0; i < spans.size(); ++i)
        order[size_t(i)] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return spans[a].upTo < spans[b].upTo; });
    int devices = 0;
    for (const Rise& r : rises)
        devices = std::max(devices, r.device + 1);
    std::vector<qsizetype> latest(size_t(devices), -1);  // device -> its latest rise swept; -1: none yet
    QList<int> counts(spans.size(), 0);
    qsizetype swept = 0;
    for (int s : order) {
        const Span& span = spans[s];
        for (; swept < n && rises[swept].stamp <= span.upTo; ++swept) {
            qsizetype& last = latest[size_t(rises[swept].device)];
            // Moving the mark, instead of adding one, keeps a device that rose several times from
            // being counted more than once.
            if (last >= 0)
                mark(last, -1);
            last = swept;
            mark(swept, 1);
        }
        const qsizetype first = std::upper_bound(rises.begin(), rises.begin() + swept, span.after,
                                                 [](Stamp after, const Rise& r) { return after < r.stamp; })
            - rises.begin();
        // Say devices 0, 1, 0 rise at moments 1, 2, 3, and the span is after 1 up to 3. The marks
        // stand at places 1 and 2, first is 1, and the count is 2 - 0 = 2. The result goes to the
        // span's own place, not its sorted one.
        counts[s] = marksBefore(swept) - marksBefore(first);
    }
    return counts;
}

// rises is indexed by line and each list must be in time order, as devicesRisenIn needs. The
// result is keyed by row index.
QHash<int, QString> stillCounters(const QList<DeviceRow>& rows, const std::vector<int>& rowLines,
                                  const std::vector<QList<Rise>>& rises)
{
    std::vector<QList<int>> still(rises.size());  // line -> devices
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].stillSince > 0 && rows[i].track.lastCountStamp > 0)
            still[size_t(rowLines[size_t(i)])] << i;
    }
    QHash<int, QString> found;
    for (size_t line = 0; line < still.size(); ++line) {
        if (still[line].isEmpty())
            continue;
        QList<Span> spans;
        spans.reserve(still[line].size());
        // spans[k] belongs to the device still[line][k]; the loop below relies on the two lists
        // running in step.
        for (int i : still[line])
            spans << Span{rows[i].stillSince, rows[i].track.lastCountStamp};
        // The device itself did not rise in its span, so only others count.
        const QList<int> moved = devicesRisenIn(rises[line], spans);
        for (int k = 0; k < spans.size(); ++k) {
            if (moved[k] == 0)
                continue;  // a quiet line: nothing tells a stuck counter from a quiet one
            const Track& t = rows[still[line][k]].track;
            found.insert(still[line][k],
                         Text() << u"自 " << QStringView(stampText(spans[k].after)).left(10) << u" 起 "
                                << daysBetween(spans[k].after, spans[k].upTo) << u" 天未动作，计数 "
                                << t.lastCount.value_or(0) << u"，同线路 " << qint64(moved[k])
                                << u" 台设备期间有动作");
        }
    }
    return found;
}

// Findings come out in row order and, within a row, in the order of FindingKind, so sorted rows
// give sorted findings. flagged may be null; otherwise it is refilled with one entry per row.
QList<Finding> deviceFindings(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances,
                              const QHash<int, QString>& stills, qint64 jump, std::vector<bool>* flagged)
{
    static const QString normal = QString::fromUtf8(storage::kBatteryNormal);
    QList<Finding> findings;
    if (flagged)
        flagged->assign(size_t(rows.size()), false);
    for (int i = 0; i < rows.size(); ++i) {
        // A list longer than this after the rules have run means the row got a finding.
        const qsizetype before = findings.size();
        const Device& d = rows[i].device;
        const Track& t = rows[i].track;
        const auto add = [&](FindingKind kind, const QString& detail, Stamp last) {
            findings << Finding{d.product, rows[i].lineName, d.lineId, d.tower, d.phase, kind, detail, last};
        };
        if (t.readings == 0) {
            // Carries the moment of the last reading before the period, or 0 when there is none.
            add(FindingKind::Unread,
                t.hasBaseline ? QString(Text() << u"期间内无读数，上次读数 " << t.baselineCount)
                              : QStringLiteral("期间内无读数，此前也无读数"),
                t.hasBaseline ? t.baselineStamp : 0);
            if (flagged)
                (*flagged)[size_t(i)] = true;
            // The other rules judge readings in the period, so an unread device gets this one
            // finding.
            continue;
        }
        if (isJump(t.increase, jump))
            add(FindingKind::Jump,
                Text() << u"增量 " << t.increase << u"（" << t.startCount << u" → " << t.lastCount << u"，阈值 "
                       << jump << u"）",
                t.lastStamp);
        if (imbalances.contains(i))
            add(FindingKind::Imbalance, imbalances.value(i), t.lastStamp);
        if (t.falls > 0) {
            Text detail;
            detail << stampText(t.fallStamp) << u" 读数 " << t.fallCount << u"，前次 " << t.fallPrevious;
            // The text describes one fall; the total is added only when there were more.
            if (t.falls > 1)
                detail << u"，期间共回退 " << qint64(t.falls) << u" 次";
            add(FindingKind::Fallback, detail, t.lastStamp);
        }
        if (stills.contains(i))
            add(FindingKind::Still, stills.value(i), t.lastStamp);
        // Anything but the exact normal text is reported; an empty state gets its own wording, as
        // there is nothing to quote.
        if (t.lastBattery != normal)
            add(FindingKind::Battery,
                t.lastBattery.isEmpty() ? QStringLiteral("电池状态为空")
                                        : QString(Text() << u"电池状态 " << t.lastBattery),
                t.lastStamp);
        if (flagged && findings.size() > before)
            (*flagged)[size_t(i)] = true;
    }
    return findings;
}

// Keeps the order of products, so sorting is left to the caller.
QList<Finding> unregisteredFindings(const QList<UnregisteredProduct>& products)
{
    QList<Finding> findings;
    for (const UnregisteredProduct& u : products) {
        if (u.track.readings == 0)
            continue;
        findings << Finding{
            u.product,
            QString(),
            QString(),
            QString(),
            QString(),
            FindingKind::Unregistered,
            Text() << u"期间内 " << u.track.readings << u" 条读数，最后计数 " << u.track.lastCount,
            u.track.lastStamp};
    }
    return findings;
}

}  // namespace analysis
