// What the workbook and the CSV reader share; not part of the library's API.
#pragma once

#include "Sheet.h"

namespace sheet::detail {

[[noreturn]] void fail(const QString& path, const QString& what);

void readXlsx(const QString& path, RowSink& sink, ReadStats& stats);
void readCsv(const QString& path, RowSink& sink, ReadStats& stats);

// "A" for 0, "AB" for 27.
QString columnLetters(int column);

// Cells merged over the rows firstRow to lastRow (1-based, as the sheet
// numbers them); only their first column matters here. Ranges are listed in
// the order the sheet gives them.
struct MergedRange {
    int firstRow = 0;
    int lastRow = 0;
    int column = 0;
};

// Builds rows cell by cell for both readers, so that both treat empties
// alike and the cells held across one file stay under kMaxCells.
class RowBuilder {
public:
    explicit RowBuilder(const QString& path) : m_path(path) { }
    void start(int number);
    // A null value or a text of only white space leaves the cell empty.
    // Nothing is set on a refused row.
    void set(int column, const QVariant& value);
    // Refuses the row for its cell in that column being too long: its cells
    // are dropped, and what the row still gives is ignored.
    void refuse(int column);
    // Appends the row unless it holds no value.
    void finish(QList<Row>& rows);
    // Gives the value of a range's first cell to the cells below it in the
    // range's first column that are empty, on the rows that hold other
    // values: a line name merged over the rows of its devices stands on each.
    // A range given again, or starting inside an earlier range of its
    // column, is dropped (the format allows neither), so that no cell is
    // looked at twice: the work follows the cells, not the ranges.
    void fillMerged(QList<Row>& rows, QList<MergedRange> ranges, ReadStats& stats);

private:
    void grow(Row& row, int column);

    QString m_path;
    Row m_row;
    qint64 m_cells = 0;
};

}  // namespace sheet::detail
