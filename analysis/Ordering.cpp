#include "Ordering.h"

#include "Steps.h"

#include <algorithm>
#include <vector>

namespace analysis {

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

// The order of n items by their keys (keyAt(i) of the i-th), made once: the
// sort compares each item many times. less(i, j) breaks ties between equal
// keys; equal items keep their order.
template <typename KeyAt, typename Less>
QList<int> sortedOrder(qsizetype n, const KeyAt& keyAt, const Less& less)
{
    std::vector<std::pair<SortKey, int>> keys;
    keys.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        keys.push_back({keyAt(i), i});
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (keyLess(a.first, b.first))
            return true;
        if (keyLess(b.first, a.first))
            return false;
        return less(a.second, b.second);
    });
    QList<int> order;
    order.reserve(n);
    for (const auto& k : keys)
        order << k.second;
    return order;
}

template <typename T, typename KeyOf, typename Less>
QList<T> sortedByKey(const QList<T>& items, const KeyOf& keyOf, const Less& less)
{
    QList<T> sorted;
    sorted.reserve(items.size());
    const auto keyAt = [&](int i) { return keyOf(items[i]); };
    const auto lessAt = [&](int a, int b) { return less(items[a], items[b]); };
    for (const int i : sortedOrder(items.size(), keyAt, lessAt))
        sorted << items[i];
    return sorted;
}

}  // namespace

QList<int> deviceOrder(const QList<Device>& devices, const QList<int>& listed, const QStringList& lineNames)
{
    return sortedOrder(
        listed.size(),
        [&](int k) {
            const Device& d = devices[listed[k]];
            return SortKey{false, lineNames[k], d.lineId, d.tower, d.phase, d.product};
        },
        [](int, int) { return false; });
}

QList<Finding> sortedFindings(const QList<Finding>& findings)
{
    return sortedByKey(
        findings,
        [](const Finding& f) {
            return SortKey{f.kind == FindingKind::Unregistered, f.lineName, f.lineId, f.tower, f.phase, f.product};
        },
        [](const Finding& a, const Finding& b) { return int(a.kind) < int(b.kind); });
}

}  // namespace analysis
