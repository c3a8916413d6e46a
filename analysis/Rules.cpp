#include "Rules.h"
#include "ReadingText.h"

#include "Steps.h"

#include <algorithm>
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
    return QString();
}

bool isJump(qint64 increase, qint64 jump)
{
    return increase >= jump;
}

bool isImbalanced(qint64 phase, qint64 other1, qint64 other2)
{
    const qint64 larger = std::max({other1, other2, qint64(1)});
    return phase >= 3 && phase >= 3 * larger;
}

namespace {

QString countText(const std::optional<qint64>& c)
{
    return c ? QString::number(*c) : QStringLiteral("无");
}

}  // namespace

std::vector<TowerPhases> towersOf(const QList<DeviceRow>& rows)
{
    std::vector<TowerPhases> towers;
    QHash<std::pair<QString, QString>, int> index;  // (line id, tower) -> its place in towers, from 1
    index.reserve(rows.size() / 3 + 1);
    for (int i = 0; i < rows.size(); ++i) {
        const Device& d = rows[i].device;
        if (d.phase.size() != 1)
            continue;
        const char16_t phase = d.phase.front().toUpper().unicode();
        if (phase < u'A' || phase > u'C')
            continue;
        int& at = index[{d.lineId, d.tower}];
        if (at == 0) {
            towers.emplace_back();
            at = int(towers.size());
        }
        towers[size_t(at - 1)].phase[phase - u'A'].push_back(i);
    }
    return towers;
}

QHash<int, QString> imbalancedPhases(const QList<DeviceRow>& rows, const std::vector<TowerPhases>& towers)
{
    QHash<int, QString> imbalances;
    for (const TowerPhases& t : towers) {
        // A, B and C each read exactly once make the tower complete.
        int device[3] = {-1, -1, -1};
        bool complete = true;
        for (int p = 0; p < 3 && complete; ++p) {
            for (const int i : t.phase[p]) {
                if (rows[i].track.readings <= 0)
                    continue;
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
            if (!isImbalanced(inc[p], inc[(p + 1) % 3], inc[(p + 2) % 3]))
                continue;
            if (detail.isNull())
                detail = QStringLiteral("A相 %1，B相 %2，C相 %3").arg(inc[0]).arg(inc[1]).arg(inc[2]);
            imbalances.insert(device[p], detail);
        }
    }
    return imbalances;
}

QList<int> devicesRisenIn(const QList<Rise>& rises, const QList<Span>& spans)
{
    // The spans by their end; the rises swept in time order up to each end,
    // with a Fenwick tree over the rises that marks each device's latest rise
    // so far: the marks after a span's start are the devices that rose in it.
    const qsizetype n = rises.size();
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
            if (last >= 0)
                mark(last, -1);
            last = swept;
            mark(swept, 1);
        }
        const qsizetype first = std::upper_bound(rises.begin(), rises.begin() + swept, span.after,
                                                 [](Stamp after, const Rise& r) { return after < r.stamp; })
            - rises.begin();
        counts[s] = marksBefore(swept) - marksBefore(first);
    }
    return counts;
}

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
        for (int i : still[line])
            spans << Span{rows[i].stillSince, rows[i].track.lastCountStamp};
        // The device itself did not rise in its span, so only others count.
        const QList<int> moved = devicesRisenIn(rises[line], spans);
        for (int k = 0; k < spans.size(); ++k) {
            if (moved[k] == 0)
                continue;  // a quiet line: nothing tells a stuck counter from a quiet one
            const Track& t = rows[still[line][k]].track;
            found.insert(still[line][k],
                         QStringLiteral("自 %1 起 %2 天未动作，计数 %3，同线路 %4 台设备期间有动作")
                             .arg(stampText(spans[k].after).left(10))
                             .arg(daysBetween(spans[k].after, spans[k].upTo))
                             .arg(t.lastCount.value_or(0))
                             .arg(moved[k]));
        }
    }
    return found;
}

QList<Finding> deviceFindings(const QList<DeviceRow>& rows, const QHash<int, QString>& imbalances,
                              const QHash<int, QString>& stills, qint64 jump, std::vector<bool>* flagged)
{
    static const QString normal = QString::fromUtf8(storage::kBatteryNormal);
    QList<Finding> findings;
    if (flagged)
        flagged->assign(size_t(rows.size()), false);
    for (int i = 0; i < rows.size(); ++i) {
        const qsizetype before = findings.size();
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
            if (flagged)
                (*flagged)[size_t(i)] = true;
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
        if (t.lastBattery != normal)
            add(FindingKind::Battery,
                t.lastBattery.isEmpty() ? QStringLiteral("电池状态为空")
                                        : QStringLiteral("电池状态 %1").arg(t.lastBattery),
                t.lastStamp);
        if (flagged && findings.size() > before)
            (*flagged)[size_t(i)] = true;
    }
    return findings;
}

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
            QStringLiteral("期间内 %1 条读数，最后计数 %2").arg(u.track.readings).arg(countText(u.track.lastCount)),
            u.track.lastStamp};
    }
    return findings;
}

}  // namespace analysis
