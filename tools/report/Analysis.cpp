#include "Analysis.h"

#include "StampText.h"

#include <QSet>
#include <algorithm>
#include <numeric>
#include <vector>

namespace report {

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

QString stampText(Stamp stamp)
{
    if (stamp <= 0)
        return QString();
    const qint64 day = stamp / 1000000;
    const qint64 time = stamp % 1000000;
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(day / 10000, 4, 10, QLatin1Char('0'))
        .arg(day / 100 % 100, 2, 10, QLatin1Char('0'))
        .arg(day % 100, 2, 10, QLatin1Char('0'))
        .arg(time / 10000, 2, 10, QLatin1Char('0'))
        .arg(time / 100 % 100, 2, 10, QLatin1Char('0'))
        .arg(time % 100, 2, 10, QLatin1Char('0'));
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

QString kindName(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Jump: return QStringLiteral("放电次数突增");
    case FindingKind::Imbalance: return QStringLiteral("三相不平衡");
    case FindingKind::Fallback: return QStringLiteral("计数回退");
    case FindingKind::Battery: return QStringLiteral("电池预警");
    case FindingKind::Unread: return QStringLiteral("未巡检");
    case FindingKind::Unregistered: return QStringLiteral("未登记设备");
    }
    return QString();
}

qint64 Track::add(const Period& period, const Reading& reading)
{
    if (reading.stamp >= period.end())
        return 0;
    if (reading.stamp < period.begin()) {
        // Only the last reading before the period matters: the rises are
        // counted from it.
        if (reading.count) {
            hasBaseline = true;
            baselineStamp = reading.stamp;
            baselineCount = *reading.count;
            startCount = reading.count;
            previous = reading.count;
        }
        return 0;
    }
    ++readings;
    lastStamp = reading.stamp;
    lastBattery = reading.battery;
    if (!reading.count)
        return 0;
    lastCount = reading.count;
    const qint64 c = *reading.count;
    qint64 rise = 0;
    if (!previous) {
        startCount = c;
    } else if (c > *previous) {
        rise = c - *previous;
    } else if (c < *previous) {
        if (falls++ == 0) {
            fallStamp = reading.stamp;
            fallCount = c;
            fallPrevious = *previous;
        }
    }
    previous = c;
    increase += rise;
    return rise;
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
            while (is + 1 < ie && a[is] == u'0')
                ++is;
            while (js + 1 < je && b[js] == u'0')
                ++js;
            if (ie - is != je - js)
                return ie - is < je - js;
            const int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js));
            if (c != 0)
                return c < 0;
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
    return a.size() - i < b.size() - j;
}

Collector::Collector(const Period& period, const QList<Line>& lines, const QList<Device>& devices)
    : m_period(period), m_lines(lines), m_devices(devices)
{
    m_tracks.resize(m_devices.size());
    m_index.reserve(m_devices.size());
    for (int i = 0; i < m_devices.size(); ++i) {
        if (!m_index.contains(m_devices[i].product))
            m_index.insert(m_devices[i].product, i);
    }
}

void Collector::add(const QString& product, const Reading& reading)
{
    ++m_seen;
    const int device = m_index.value(product, -1);
    if (device >= 0) {
        const qint64 rise = m_tracks[device].add(m_period, reading);
        if (rise > 0)
            m_monthly[m_devices[device].lineId][monthOf(reading.stamp)] += rise;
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

namespace {

struct SortKey {
    bool unregistered;
    QString lineName;
    QString lineId;
    QString tower;
    QString phase;
    QString product;
};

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

QString countText(const std::optional<qint64>& c)
{
    return c ? QString::number(*c) : QStringLiteral("无");
}

}  // namespace

Report Collector::finish(qint64 jump) const
{
    Report r;
    r.period = m_period;
    r.jump = jump;

    // Lines in the table's order (first row of an id wins), then ids the
    // register uses that the line table lacks.
    QList<Line> lines;
    QHash<QString, int> lineIndex;
    for (const Line& l : m_lines) {
        if (!lineIndex.contains(l.id)) {
            lineIndex.insert(l.id, int(lines.size()));
            lines << l;
        }
    }
    for (const Device& d : m_devices) {
        if (!lineIndex.contains(d.lineId)) {
            lineIndex.insert(d.lineId, int(lines.size()));
            lines << Line{d.lineId, QString()};
        }
    }
    auto lineName = [&](const QString& id) {
        const Line& l = lines[lineIndex.value(id)];
        return l.name.isEmpty() ? l.id : l.name;
    };

    // Devices counted once: a product registered twice stands at its first row.
    QList<int> counted;
    for (int i = 0; i < m_devices.size(); ++i) {
        if (m_index.value(m_devices[i].product) == i)
            counted << i;
    }

    QList<Finding> findings;
    QSet<int> flagged;
    auto addFinding = [&](int device, FindingKind kind, const QString& detail, Stamp last) {
        const Device& d = m_devices[device];
        findings << Finding{d.product, lineName(d.lineId), d.lineId, d.tower, d.phase, kind, detail, last};
        flagged.insert(device);
    };

    // Three phases of a tower: only where each phase has exactly one device read.
    QHash<QString, QHash<QString, QList<int>>> towers;  // line id + tower -> phase -> devices
    for (int i : counted) {
        if (m_tracks[i].readings > 0)
            towers[m_devices[i].lineId + QChar(0) + m_devices[i].tower][m_devices[i].phase] << i;
    }
    QSet<int> imbalanced;
    QHash<int, QString> imbalanceDetail;
    for (const auto& phases : std::as_const(towers)) {
        static const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        bool complete = true;
        for (const QString& p : abc)
            complete = complete && phases.value(p).size() == 1;
        if (!complete)
            continue;
        const qint64 inc[3] = {m_tracks[phases.value(abc[0])[0]].increase, m_tracks[phases.value(abc[1])[0]].increase,
                               m_tracks[phases.value(abc[2])[0]].increase};
        const QString detail = QStringLiteral("A相 %1，B相 %2，C相 %3").arg(inc[0]).arg(inc[1]).arg(inc[2]);
        for (int p = 0; p < 3; ++p) {
            if (isImbalanced(inc[p], inc[(p + 1) % 3], inc[(p + 2) % 3])) {
                const int device = phases.value(abc[p])[0];
                imbalanced.insert(device);
                imbalanceDetail.insert(device, detail);
            }
        }
    }

    for (int i : counted) {
        const Track& t = m_tracks[i];
        if (t.readings == 0) {
            addFinding(i, FindingKind::Unread,
                       t.hasBaseline ? QStringLiteral("期间内无读数，上次读数 %1").arg(t.baselineCount)
                                     : QStringLiteral("期间内无读数，此前也无读数"),
                       t.hasBaseline ? t.baselineStamp : 0);
            continue;
        }
        if (isJump(t.increase, jump))
            addFinding(i, FindingKind::Jump,
                       QStringLiteral("增量 %1（%2 → %3，阈值 %4）")
                           .arg(t.increase)
                           .arg(countText(t.startCount), countText(t.lastCount))
                           .arg(jump),
                       t.lastStamp);
        if (imbalanced.contains(i))
            addFinding(i, FindingKind::Imbalance, imbalanceDetail.value(i), t.lastStamp);
        if (t.falls > 0) {
            QString detail =
                QStringLiteral("%1 读数 %2，前次 %3").arg(stampText(t.fallStamp)).arg(t.fallCount).arg(t.fallPrevious);
            if (t.falls > 1)
                detail += QStringLiteral("，期间共回退 %1 次").arg(t.falls);
            addFinding(i, FindingKind::Fallback, detail, t.lastStamp);
        }
        if (t.lastBattery != QStringLiteral("正常"))
            addFinding(i, FindingKind::Battery,
                       t.lastBattery.isEmpty() ? QStringLiteral("电池状态为空")
                                               : QStringLiteral("电池状态 %1").arg(t.lastBattery),
                       t.lastStamp);
    }
    for (const Unregistered& u : m_unregistered) {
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
    // Keys made once: the sort compares each row many times.
    {
        std::vector<std::pair<SortKey, int>> keys;
        keys.reserve(findings.size());
        for (int i = 0; i < findings.size(); ++i) {
            const Finding& f = findings[i];
            keys.push_back(
                {SortKey{f.kind == FindingKind::Unregistered, f.lineName, f.lineId, f.tower, f.phase, f.product}, i});
        }
        std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            if (keyLess(a.first, b.first))
                return true;
            if (keyLess(b.first, a.first))
                return false;
            return int(findings[a.second].kind) < int(findings[b.second].kind);
        });
        QList<Finding> sorted;
        sorted.reserve(findings.size());
        for (const auto& k : keys)
            sorted << findings[k.second];
        findings = sorted;
    }
    r.findings = findings;

    // Devices, in the same order.
    std::vector<std::pair<SortKey, int>> order;
    order.reserve(counted.size());
    for (int i : counted) {
        const Device& d = m_devices[i];
        order.push_back({SortKey{false, lineName(d.lineId), d.lineId, d.tower, d.phase, d.product}, i});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return keyLess(a.first, b.first); });
    QHash<int, int> rowOf;
    for (const auto& [key, i] : order) {
        rowOf.insert(i, int(r.devices.size()));
        r.devices << DeviceRow{m_devices[i], lineName(m_devices[i].lineId), m_tracks[i]};
    }

    // Summary and months, one per line.
    QList<SummaryRow> summary(lines.size());
    for (int l = 0; l < lines.size(); ++l)
        summary[l].lineName = lines[l].name.isEmpty() ? lines[l].id : lines[l].name;
    for (int i : counted) {
        SummaryRow& s = summary[lineIndex.value(m_devices[i].lineId)];
        const Track& t = m_tracks[i];
        ++s.registered;
        if (t.readings > 0)
            ++s.read;
        s.readings += t.readings;
        s.increase += t.increase;
        if (flagged.contains(i))
            ++s.flagged;
    }
    const QList<int> months = m_period.months();
    for (int l = 0; l < lines.size(); ++l) {
        LineMonths lm{summary[l].lineName, {}};
        const QMap<int, qint64> rises = m_monthly.value(lines[l].id);
        for (int m : months)
            lm.months << MonthTotal{m, rises.value(m)};
        r.monthly << lm;
    }
    SummaryRow unregistered{QStringLiteral("未登记设备"), 0, 0, 0, 0, 0};
    for (const Unregistered& u : m_unregistered) {
        if (u.track.readings == 0)
            continue;
        ++unregistered.read;
        ++unregistered.flagged;
        unregistered.readings += u.track.readings;
        unregistered.increase += u.track.increase;
    }
    if (unregistered.read > 0)
        summary << unregistered;
    r.summary = summary;
    r.total.lineName = QStringLiteral("合计");
    for (const SummaryRow& s : summary) {
        r.total.registered += s.registered;
        r.total.read += s.read;
        r.total.readings += s.readings;
        r.total.increase += s.increase;
        r.total.flagged += s.flagged;
    }

    // Charts for the devices that rose: jump or imbalance, largest first.
    QList<int> charted;
    for (int i : counted) {
        if (m_tracks[i].readings > 0 && (isJump(m_tracks[i].increase, jump) || imbalanced.contains(i)))
            charted << rowOf.value(i);
    }
    std::stable_sort(charted.begin(), charted.end(), [&](int a, int b) {
        if (r.devices[a].track.increase != r.devices[b].track.increase)
            return r.devices[a].track.increase > r.devices[b].track.increase;
        return a < b;
    });
    if (charted.size() > MaxDeviceCharts)
        charted.resize(MaxDeviceCharts);
    r.chartDevices = charted;
    return r;
}

}  // namespace report
