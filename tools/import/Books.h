// The lines and devices of the target as an import sees them: lines found by
// name (the first of the name, as the window looks a line up) or by id, new
// line ids that stand nowhere yet, and the devices registered before the
// import began, by product number, against which a device of the source is
// placed.
#pragma once

#include "Target.h"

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

// Where a device of the source stands against the register as it was
// before the import: not registered (to be stored), registered at its place
// (present), or registered elsewhere (a conflict, or a move where asked).
struct Placement {
    enum Kind { New, Present, Elsewhere };
    Kind kind = New;
    DeviceRow registered;  // Elsewhere: the first row registered under the product number
};

class DeviceBook {
public:
    explicit DeviceBook(const QList<DeviceRow>& devices);
    // Compared with the register as it stood before: a device the source
    // holds twice is placed twice, as it stands. With `lineKnown` false, the
    // device's line is one the target does not hold yet, where no
    // registered device can stand.
    Placement place(const DeviceRow& device, bool lineKnown = true) const;

private:
    QHash<QString, QList<DeviceRow>> m_byProduct;
};

// A place as the summary shows it: 线路“1”（110kV东郊线） 杆塔“001号” 相“A”.
QString placeText(const DeviceRow& device, const LineBook& lines);
// The same for a line that the target does not hold yet, given by its name.
QString newPlaceText(const QString& lineName, const QString& tower, const QString& phase);

// A cell's value as text: an empty cell stays null; a whole number gives its digits;
// other numbers their shortest exact form.
QString textOf(const QVariant& value);

}  // namespace importer
