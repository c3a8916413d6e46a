/*
 * Turns a register file into rows of cells, as far as this does not depend on the format.
 * readSheets goes through readRows, which picks a reader by the file's suffix; the reader pushes
 * sheets and rows into a RowSink, here one that collects them. RowBuilder expects start, then set
 * or refuse, then finish for each row, and fillMerged works on finished rows. Its cell count runs
 * on across rows, so one builder measures one file.
 */
#include "Readers.h"

#include <QFileInfo>
#include <algorithm>

namespace sheet {

namespace detail {

void fail(const QString& path, const QString& what)
{
    // Both texts go into one arg call, so a "%1" in a file name stays text.
    throw SheetError(QStringLiteral("%1：%2").arg(path, what));
}

QString columnLetters(int column)
{
    QString letters;
    // Letters have no zero, so each round takes one off first. Column 701 starts with c = 702: 701
    // % 26 = 25 gives Z, c becomes 26 and gives Z again, then 0: "ZZ".
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters;
}

void RowBuilder::start(int number)
{
    m_row.number = number;
    m_row.cells.clear();
    m_row.refused.clear();
}

void RowBuilder::grow(Row& row, int column)
{
    // Counted before the resize, so a far column is refused before memory is taken for it. A row
    // of 2 cells set at column 5 adds 4.
    m_cells += column + 1 - row.cells.size();
    if (m_cells > kMaxCells)
        fail(m_path, QStringLiteral("单元格超过 %1 个，不读取").arg(kMaxCells));
    row.cells.resize(column + 1);
}

void RowBuilder::set(int column, const QVariant& value)
{
    if (!m_row.refused.isNull() || value.isNull()
        || (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty()))
        return;
    if (column >= m_row.cells.size())
        grow(m_row, column);
    m_row.cells[column] = value;
}

void RowBuilder::refuse(int column)
{
    if (!m_row.refused.isNull())
        return;
    m_row.refused = QStringLiteral("%1列的值超过 %2 个字符，太长").arg(columnLetters(column)).arg(kMaxCellLength);
    // m_cells is not lowered, so the dropped cells still count towards the limit.
    m_row.cells = QVariantList();
}

void RowBuilder::fillMerged(QList<Row>& rows, QList<MergedRange> ranges, ReadStats& stats)
{
    // By column, then from the top; a range given twice keeps its first place.
    std::stable_sort(ranges.begin(), ranges.end(), [](const MergedRange& a, const MergedRange& b) {
        return a.column != b.column ? a.column < b.column : a.firstRow < b.firstRow;
    });
    const auto byNumber = [](const Row& row, int number) { return row.number < number; };
    int column = -1;
    int coveredTo = 0;  // the last row of the column's ranges taken so far
    for (const MergedRange& range : std::as_const(ranges)) {
        if (range.column != column) {
            column = range.column;
            coveredTo = 0;
        }
        // After rows 2 to 5, a range 4 to 8 is dropped whole and leaves coveredTo at 5, so one
        // starting at row 6 is still taken.
        if (range.firstRow <= coveredTo)
            continue;  // the same range again, or one overlapping the one above
        coveredTo = range.lastRow;
        ++stats.mergedRanges;
        // Rows come in ascending order, as the format asks of a writer.
        auto it = std::lower_bound(rows.begin(), rows.end(), range.firstRow, byNumber);
        // A first row that finish left out, or a refused one, has no value to hand down.
        if (it == rows.end() || it->number != range.firstRow || range.column >= it->cells.size())
            continue;
        const QVariant value = it->cells[range.column];
        if (value.isNull())
            continue;
        for (++it; it != rows.end() && it->number <= range.lastRow; ++it) {
            ++stats.mergeVisits;
            if (!it->refused.isNull() || (range.column < it->cells.size() && !it->cells[range.column].isNull()))
                continue;
            if (range.column >= it->cells.size())
                grow(*it, range.column);
            it->cells[range.column] = value;
        }
    }
}

void RowBuilder::finish(QList<Row>& rows)
{
    // set grows a row only for a value, so a row with cells holds at least one.
    if (!m_row.cells.isEmpty() || !m_row.refused.isNull())
        rows.append(std::move(m_row));
    m_row = Row();
}

}  // namespace detail

QList<Sheet> readSheets(const QString& path)
{
    ReadStats stats;
    return readSheets(path, stats);
}

QList<Sheet> readSheets(const QString& path, ReadStats& stats)
{
    class Collect : public RowSink {
    public:
        void sheet(const QString& name) override { sheets.append(Sheet{name, {}}); }
        // last() needs an element, so a reader must announce a sheet before its first row.
        void row(Row& row) override { sheets.last().rows.append(std::move(row)); }
        QList<Sheet> sheets;
    } collect;
    readRows(path, collect, stats);
    return collect.sheets;
}

void readRows(const QString& path, RowSink& sink, ReadStats& stats)
{
    const QFileInfo info(path);
    if (!info.exists())
        detail::fail(path, QStringLiteral("文件不存在"));
    if (!info.isFile())
        detail::fail(path, QStringLiteral("不是文件"));
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
        return detail::readXlsx(path, sink, stats);
    if (suffix == QLatin1String("csv"))
        return detail::readCsv(path, sink, stats);
    detail::fail(path, QStringLiteral("只能读取 .xlsx 工作簿或 .csv 文件（旧的 .xls 请先另存为 .xlsx）"));
}

QString columnName(int column)
{
    QString name;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        name.prepend(QChar('A' + (c - 1) % 26));
    return name;
}

}  // namespace sheet
