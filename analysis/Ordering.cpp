/*
 * Compares text with its numbers read as numbers, and sorts devices and findings through one
 * shared key so that both come out in the same order. Each item is turned into a SortKey,
 * sortedOrder sorts the keys and gives back indexes, and sortedByKey turns those indexes into a
 * sorted copy. LineOrder gives the lines their numbers and the display names that go into such
 * keys.
 */
#include "Ordering.h"

#include "Steps.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace analysis {

// Digit runs are compared as text and never converted, so a long run can't overflow. "T2" and
// "T10" match at the T, then one digit against two puts "T2" first.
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
            // Stops at the run's last digit, so "000" still compares as "0" and not as nothing.
            while (is + 1 < ie && a[is] == u'0')
                ++is;
            while (js + 1 < je && b[js] == u'0')
                ++js;
            if (ie - is != je - js)
                return ie - is < je - js;
            const int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js));
            if (c != 0)
                return c < 0;
            // The same number with more leading zeros comes later, "T2" before "T02", so that two
            // different texts don't pass for equal.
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
    // With all else equal, the text that ends first comes first. Equal texts give false, as the
    // strict order a sort needs demands.
    return a.size() - i < b.size() - j;
}

// The table's lines keep their order and the first row of a repeated id wins. Lines that only
// devices mention follow with an empty name, so each device's lineId has an index.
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
    // Two lines may share a name; their ids keep their devices from mixing.
    if (a.lineId != b.lineId)
        return naturalLess(a.lineId, b.lineId);
    if (a.tower != b.tower)
        return naturalLess(a.tower, b.tower);
    if (a.phase != b.phase)
        return a.phase < b.phase;
    return naturalLess(a.product, b.product);
}

// The order of items by their keys, made once: the sort compares each item
// many times. less breaks ties between equal keys; equal items keep their
// order.
template <typename T, typename KeyOf, typename Less>
QList<int> sortedOrder(const QList<T>& items, const KeyOf& keyOf, const Less& less)
{
    std::vector<std::pair<SortKey, int>> keys;
    keys.reserve(items.size());
    for (int i = 0; i < items.size(); ++i)
        keys.push_back({keyOf(items[i]), i});
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (keyLess(a.first, b.first))
            return true;
        // Tells a larger key from an equal one: without it, less would also decide between keys
        // that differ.
        if (keyLess(b.first, a.first))
            return false;
        return less(items[a.second], items[b.second]);
    });
    QList<int> order;
    order.reserve(items.size());
    for (const auto& k : keys)
        order << k.second;
    return order;
}

template <typename T, typename KeyOf, typename Less>
QList<T> sortedByKey(const QList<T>& items, const KeyOf& keyOf, const Less& less)
{
    QList<T> sorted;
    sorted.reserve(items.size());
    for (const int i : sortedOrder(items, keyOf, less))
        sorted << items[i];
    return sorted;
}

}  // namespace

// Gives places in listed, not device indexes: with listed {4, 7}, a result of {1, 0} puts device 7
// first. lineNames must run parallel to listed.
QList<int> deviceOrder(const QList<Device>& devices, const QList<int>& listed, const QStringList& lineNames)
{
    QList<int> places(listed.size());
    std::iota(places.begin(), places.end(), 0);
    return sortedOrder(
        places,
        [&](int k) {
            const Device& d = devices[listed[k]];
            return SortKey{false, lineNames[k], d.lineId, d.tower, d.phase, d.product};
        },
        [](int, int) { return false; });
}

// Findings with equal keys, such as those of one device, follow the order of FindingKind.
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
