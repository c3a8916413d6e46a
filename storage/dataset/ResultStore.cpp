/*
 * Packs a result into one typed array per column and rebuilds each value on reading. A column's
 * first non-null value fixes its mode; put() is the general way in, and the typed puts skip it
 * while the mode fits. A value of another type makes makePlain() rewrite the column as QVariants.
 * In every column the null bits and the array of its mode stay in step, one entry per row, so a
 * row number indexes both directly.
 */
#include "ResultStore.h"

#include <QDateTime>
#include <bit>
#include <limits>

namespace storage {

// The column count is taken from m_fields, not from the moved-from parameter; this relies on
// m_fields being declared before m_columns.
ResultStore::ResultStore(QList<FieldDef> fields) : m_fields(std::move(fields)), m_columns(m_fields.size())
{ }

// Types not listed, such as ULongLong or a byte array, go to Plain and are kept as they came.
ResultStore::Mode ResultStore::modeFor(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt: return Mode::Integer;
    case QMetaType::Double: return Mode::Real;
    case QMetaType::QDateTime:
        // Only stamps read with their calendar fields as stored come back
        // the same from milliseconds; others keep their own zone.
        return v.toDateTime().timeSpec() == Qt::UTC ? Mode::Stamp : Mode::Plain;
    case QMetaType::QString: return Mode::Text;
    default: return Mode::Plain;
    }
}

void ResultStore::append(const QVariant* values)
{
    // Checked before anything is stored, so a refused row leaves the columns unchanged. The limit
    // comes from row numbers being int.
    if (m_rows == std::numeric_limits<int>::max())
        throw EDatabaseError(QStringLiteral("The result has more records than can be held"));
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        put(m_columns[i], values[i]);
    ++m_rows;
}

void ResultStore::beginRow()
{
    if (m_rows == std::numeric_limits<int>::max())
        throw EDatabaseError(QStringLiteral("The result has more records than can be held"));
}

void ResultStore::endRow()
{
    // value() compares with this count, so a row being filled cannot be read until here. Each
    // column must have had exactly one put since beginRow(), or its later values would shift to
    // the wrong rows.
    ++m_rows;
}

// The puts take the short way while the column keeps the value's type, and
// leave the rest (the first value, a change of type) to put().

void ResultStore::putNull(int column)
{
    put(m_columns[std::size_t(column)], QVariant());
}

void ResultStore::putInteger(int column, qint64 value)
{
    Column& c = m_columns[std::size_t(column)];
    // The type must match as well as the mode: a column begun with int values would otherwise
    // return this qlonglong as an int. put() handles that case by making the column plain.
    if (c.mode == Mode::Integer && c.integerType == QMetaType::LongLong) {
        c.nulls.push_back(false);
        c.numbers.push_back(value);
        return;
    }
    put(c, QVariant(qlonglong(value)));
}

void ResultStore::putReal(int column, double value)
{
    Column& c = m_columns[std::size_t(column)];
    if (c.mode == Mode::Real) {
        c.nulls.push_back(false);
        // Stores the bit pattern rather than a rounded number, so the double comes back exactly
        // while sharing the integer array.
        c.numbers.push_back(std::bit_cast<std::int64_t>(value));
        return;
    }
    put(c, QVariant(value));
}

void ResultStore::putStamp(int column, qint64 msecs)
{
    Column& c = m_columns[std::size_t(column)];
    if (c.mode == Mode::Stamp) {
        c.nulls.push_back(false);
        c.numbers.push_back(msecs);
        return;
    }
    put(c, QVariant(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)));
}

void ResultStore::putText(int column, const QString& text, std::uint32_t& code)
{
    Column& c = m_columns[std::size_t(column)];
    // A column that has turned plain never holds texts by code again, and
    // its dictionary only grows while it holds them: a code once given
    // stays right.
    if (c.mode == Mode::Text && code < std::uint32_t(c.dictionary.size())) {
        Q_ASSERT(c.dictionary[code] == text);
        c.nulls.push_back(false);
        c.codes.push_back(code);
        return;
    }
    put(c, QVariant(text));
    if (c.mode == Mode::Text)
        code = c.codes.back();
}

void ResultStore::putValue(int column, const QVariant& value)
{
    put(m_columns[std::size_t(column)], value);
}

void ResultStore::put(Column& c, const QVariant& v)
{
    const bool null = v.isNull();
    // Pushed before the value, so in the rest of this function and in makePlain() the current row
    // is nulls.size() - 1.
    c.nulls.push_back(null);
    if (c.mode == Mode::Undecided && !null) {
        c.mode = modeFor(v);
        c.integerType = v.metaType().id();
        // Rows before this one were all NULL: give them their place.
        const std::size_t before = c.nulls.size() - 1;
        // For NULL, NULL, 5 before is 2: numbers gets two zeros and the 5 is then pushed at index
        // 2, in line with its null bit.
        switch (c.mode) {
        case Mode::Text: c.codes.resize(before); break;
        case Mode::Plain: c.plain.resize(before); break;
        default: c.numbers.resize(before); break;
        }
    }
    // An integer column also has to keep its exact metatype, since read() restores one type for
    // the whole column. After int values, a text or a qlonglong both end the compact form; NULL
    // fits every mode.
    if (!null && c.mode != Mode::Plain
        && (modeFor(v) != c.mode || (c.mode == Mode::Integer && v.metaType().id() != c.integerType)))
        makePlain(c);
    switch (c.mode) {
    // While all rows are NULL only the bits are kept; the first real value adds the missing
    // places.
    case Mode::Undecided: return;
    case Mode::Integer: c.numbers.push_back(null ? 0 : v.toLongLong()); return;
    case Mode::Real: c.numbers.push_back(null ? 0 : std::bit_cast<std::int64_t>(v.toDouble())); return;
    case Mode::Stamp: c.numbers.push_back(null ? 0 : v.toDateTime().toMSecsSinceEpoch()); return;
    case Mode::Text: {
        if (null) {
            // A filler that is also the code of the first real text, so the null bit has to be
            // consulted before the code.
            c.codes.push_back(0);
            return;
        }
        const QString text = v.toString();
        auto it = c.index.constFind(text);
        if (it == c.index.constEnd()) {
            it = c.index.insert(text, std::uint32_t(c.dictionary.size()));
            c.dictionary.append(text);
        }
        c.codes.push_back(it.value());
        return;
    }
    case Mode::Plain: c.plain.push_back(null ? QVariant() : v); return;
    }
}

void ResultStore::makePlain(Column& c)
{
    // The value just being appended has its null bit in already.
    const int rows = int(c.nulls.size()) - 1;
    std::vector<QVariant> plain;
    plain.reserve(std::size_t(rows) + 1);
    // The old rows are read back while the column still has its old mode and arrays; replacing it
    // first would lose them.
    for (int r = 0; r < rows; ++r)
        plain.push_back(read(c, r));
    // The values follow the member order of Column, so a new member there must be matched here.
    // The null bits move over with the new row's bit included, and put() then adds its value to
    // plain.
    c = Column{Mode::Plain, 0, {}, {}, {}, {}, std::move(plain), std::move(c.nulls)};
}

void ResultStore::squeeze()
{
    for (Column& c : m_columns) {
        c.numbers.shrink_to_fit();
        c.codes.shrink_to_fit();
        c.plain.shrink_to_fit();
        c.nulls.shrink_to_fit();
        // The index serves only to find texts while filling. A text looked up by put() after this
        // would enter the dictionary a second time, so this belongs after the last row.
        c.index.clear();
        c.index.squeeze();
        c.dictionary.squeeze();
    }
}

QVariant ResultStore::read(const Column& c, int row) const
{
    // Must come first: the arrays hold fillers for NULL, which would otherwise read as 0, the
    // epoch or the first text.
    if (c.nulls[std::size_t(row)])
        return QVariant();
    const std::size_t r = std::size_t(row);
    switch (c.mode) {
    case Mode::Undecided: return QVariant();
    case Mode::Integer: {
        if (c.integerType == QMetaType::LongLong)
            return QVariant(qlonglong(c.numbers[r]));
        if (c.integerType == QMetaType::Int)
            return QVariant(int(c.numbers[r]));
        // The less common integer types, such as short, are widened for storage and converted back
        // to the column's recorded type here.
        QVariant v(qlonglong(c.numbers[r]));
        v.convert(QMetaType(c.integerType));
        return v;
    }
    case Mode::Real: return QVariant(std::bit_cast<double>(c.numbers[r]));
    case Mode::Stamp: return QVariant(QDateTime::fromMSecsSinceEpoch(c.numbers[r], Qt::UTC));
    case Mode::Text: return QVariant(c.dictionary[c.codes[r]]);
    case Mode::Plain: return c.plain[r];
    }
    return QVariant();
}

QVariant ResultStore::value(int row, int column) const
{
    if (row < 0 || row >= m_rows || column < 0 || column >= columnCount())
        return QVariant();
    return read(m_columns[std::size_t(column)], row);
}

std::size_t ResultStore::bytes() const
{
    std::size_t n = 0;
    for (const Column& c : m_columns) {
        // Null bits are packed eight to a byte. The lookup index and any heap data owned by plain
        // values are left out of the sum.
        n += c.numbers.capacity() * sizeof(std::int64_t) + c.codes.capacity() * sizeof(std::uint32_t)
            + c.plain.capacity() * sizeof(QVariant) + c.nulls.capacity() / 8;
        for (const QString& s : c.dictionary)
            n += sizeof(QString) + std::size_t(s.capacity()) * sizeof(QChar);
    }
    return n;
}

}  // namespace storage
