// The lines and devices of the target as an import sees them: lines found by
// name (the first of the name, as the window looks a line up) or by id, new
// line ids that stand nowhere yet, and the devices registered before the
// import began, by product number.
#pragma once

#include "Target.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

namespace importer {

class LineBook {
public:
    explicit LineBook(const QList<LineRow>& lines);

    // The first line of that name; null when there is none.
    const LineRow* byName(const QString& name) const;
    // The first line of that id; null when there is none.
    const LineRow* byId(const QString& lineId) const;
    // The name of the line of that id, or a null text.
    QString nameOf(const QString& lineId) const;

    // Keeps an id from being handed out (an id the source still brings).
    void reserve(const QString& lineId);
    // An id no line holds or will hold: one more than the largest number
    // among ids of the form of the last numbered line (prefix and digits,
    // "L12" -> "L13", "9" -> "10"), padded to the same width.
    QString freshId() const;
    void add(const LineRow& line);

private:
    QList<LineRow> m_lines;
    QSet<QString> m_used;
};

class DeviceBook {
public:
    explicit DeviceBook(const QList<DeviceRow>& devices);
    // The rows registered under the product number before the import began.
    QList<DeviceRow> rowsOf(const QString& product) const { return m_byProduct.value(product); }
    bool registered(const QString& product) const { return m_byProduct.contains(product); }

private:
    QHash<QString, QList<DeviceRow>> m_byProduct;
};

// A place as the summary shows it: 线路“1”（110kV东郊线） 杆塔“001号” 相“A”.
QString placeText(const DeviceRow& device, const LineBook& lines);
// The same for a line that the target does not hold yet, given by its name.
QString newPlaceText(const QString& lineName, const QString& tower, const QString& phase);

// A value of the source as text: NULL stays null; a whole number gives its
// digits; other numbers their shortest exact form; a date-time its stored form.
QString textOf(const QVariant& value);

}  // namespace importer
