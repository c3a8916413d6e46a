// One query result held in memory, compactly: a column of numbers or
// date-times as plain 64-bit integers, a column of texts as codes into a
// dictionary of its distinct texts (line, tower and battery names repeat on
// almost every row), and a bit per row for NULL. A column whose values do not
// keep to one type (SQLite lets a column mix them) falls back to plain values.
//
// The result is filled once, row by row, by the query that reads it, and is
// then only read: the grid, the record moves and the export share it, so what
// is listed, counted and exported is the same set of rows.
#pragma once

#include "DataSet.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <vector>

namespace storage {

class ResultStore {
public:
    explicit ResultStore(QList<FieldDef> fields);

    const QList<FieldDef>& fields() const { return m_fields; }
    int columnCount() const { return int(m_columns.size()); }
    int rowCount() const { return m_rows; }

    // Appends one row; values holds columnCount() values (null QVariant: NULL).
    void append(const QVariant* values);

    // Filling value by value, for a reader that has the engine's own values
    // at hand and makes no QVariant for each: beginRow(), one put for every
    // column, endRow(). Each put stores what append() stores for the value
    // it names.
    static constexpr std::uint32_t kNoCode = 0xFFFFFFFFu;
    void beginRow();
    void putNull(int column);  // a null QVariant
    void putInteger(int column, qint64 value);  // a qlonglong
    void putReal(int column, double value);  // a double
    void putStamp(int column, qint64 msecs);  // a QDateTime in UTC, msecs since the epoch
    // A text. code keeps the text's place in the column's dictionary from
    // one call to the next: kNoCode at first, one code for each distinct text
    // of this one column. Saves looking the text up again.
    void putText(int column, const QString& text, std::uint32_t& code);
    void putValue(int column, const QVariant& value);  // any other value
    void endRow();
    // Gives back the slack of the growing arrays once the last row is in.
    void squeeze();

    // The value as it was appended (same type); null QVariant for NULL or
    // outside the result.
    QVariant value(int row, int column) const;

    // Bytes held by the arrays and dictionaries (an estimate, for tests and
    // benchmarks).
    std::size_t bytes() const;

private:
    enum class Mode : std::uint8_t { Undecided, Integer, Real, Stamp, Text, Plain };

    struct Column {
        Mode mode = Mode::Undecided;
        int integerType = 0;  // the metatype of an Integer column
        std::vector<std::int64_t> numbers;  // Integer, Real (bits), Stamp (ms since epoch, UTC)
        std::vector<std::uint32_t> codes;  // Text
        QList<QString> dictionary;  // Text
        QHash<QString, std::uint32_t> index;  // Text, while filling
        std::vector<QVariant> plain;  // Plain
        std::vector<bool> nulls;
    };

    static Mode modeFor(const QVariant& v);
    void put(Column& c, const QVariant& v);
    void makePlain(Column& c);
    QVariant read(const Column& c, int row) const;

    QList<FieldDef> m_fields;
    std::vector<Column> m_columns;
    int m_rows = 0;
};

}  // namespace storage
