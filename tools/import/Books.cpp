/*
 * Keeps what an import knows of the target's lines and devices, and words places and values as
 * text. The line book grows through add(), and reserve() blocks further ids; the device book stays
 * as it was filled at the start. freshId() does not record the id it returns, so the caller must
 * add or reserve it before asking again, or gets the same id twice.
 */
#include "Books.h"

#include "ImportError.h"

#include <QRegularExpression>
#include <cmath>
#include <cstdio>

namespace importer {

LineBook::LineBook(const QList<LineRow>& lines) : m_lines(lines)
{
    for (const LineRow& l : lines)
        m_used.insert(l.lineId);
}

const LineRow* LineBook::byName(const QString& name) const
{
    if (name.isNull())
        return nullptr;
    // Qt's == takes a null and an empty text as equal, so null is tested on both sides; otherwise
    // an empty name would find a line without a name.
    for (const LineRow& l : m_lines)
        if (!l.name.isNull() && l.name == name)
            return &l;
    return nullptr;
}

const LineRow* LineBook::byId(const QString& lineId) const
{
    for (const LineRow& l : m_lines)
        if (l.lineId == lineId)
            return &l;
    return nullptr;
}

QString LineBook::nameOf(const QString& lineId) const
{
    const LineRow* l = byId(lineId);
    return l ? l->name : QString();
}

void LineBook::reserve(const QString& lineId)
{
    m_used.insert(lineId);
}

QString LineBook::freshId() const
{
    static const QRegularExpression numbered(QStringLiteral("^(.*?)(\\d+)$"));
    QString prefix;
    qsizetype width = 1;
    // The last line whose id ends in digits sets the form. With none, the prefix stays empty and
    // ids are plain numbers.
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
        const QRegularExpressionMatch m = numbered.match(it->lineId);
        if (m.hasMatch()) {
            prefix = m.captured(1);
            width = m.capturedLength(2);
            break;
        }
    }
    qlonglong largest = 0;
    for (const QString& id : m_used) {
        const QRegularExpressionMatch m = numbered.match(id);
        // Eighteen digits always fit a qlonglong; longer ids are left out of the maximum, but the
        // search below still steps over ids in use. The width is a minimum, so after "L99" comes
        // "L100".
        if (m.hasMatch() && m.captured(1) == prefix && m.capturedLength(2) <= 18)
            largest = std::max(largest, m.captured(2).toLongLong());
    }
    for (qlonglong n = largest + 1;; ++n) {
        const QString id = prefix + QStringLiteral("%1").arg(n, int(width), 10, QLatin1Char('0'));
        if (!m_used.contains(id))
            return id;
    }
}

void LineBook::add(const LineRow& line)
{
    m_lines << line;
    m_used.insert(line.lineId);
}

DeviceBook::DeviceBook(const QList<DeviceRow>& devices)
{
    for (const DeviceRow& d : devices)
        m_byProduct[d.product] << d;
}

Placement DeviceBook::place(const DeviceRow& device, bool lineKnown) const
{
    const auto it = m_byProduct.constFind(device.product);
    if (it == m_byProduct.cend())
        return Placement{Placement::New, {}};
    // When the line is not known, no row can match, so a registered product comes out as
    // Elsewhere, with its first row.
    for (const DeviceRow& r : *it)
        if (lineKnown && r.samePlace(device))
            return Placement{Placement::Present, {}};
    return Placement{Placement::Elsewhere, it->first()};
}

namespace {

QString shown(const QString& value)
{
    return value.isNull() ? Tr::tr("(empty)") : Tr::tr("\"%1\"").arg(value);
}

}  // namespace

QString placeText(const DeviceRow& device, const LineBook& lines)
{
    QString line = Tr::tr("line %1").arg(shown(device.lineId));
    const QString name = lines.nameOf(device.lineId);
    if (!device.lineId.isNull() && !name.isNull())
        line += Tr::tr(" (%1)").arg(name);
    return Tr::tr("%1 tower %2 phase %3").arg(line, shown(device.tower), shown(device.phase));
}

QString newPlaceText(const QString& lineName, const QString& tower, const QString& phase)
{
    return Tr::tr("new line \"%1\" tower %2 phase %3").arg(lineName, shown(tower), shown(phase));
}

QString textOf(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::LongLong:
    case QMetaType::Int: return QString::number(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Below 1e18 a whole double fits a qint64, so 12.0 gives "12" with no exponent; fractions,
        // infinities and NaN take the shortest form.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e18)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default: return value.toString();
    }
}

}  // namespace importer
