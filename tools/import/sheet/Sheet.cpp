#include "Readers.h"

#include <QFileInfo>
#include <algorithm>

namespace sheet {

namespace detail {

void fail(const QString& path, const QString& what)
{
    throw SheetError(QStringLiteral("%1: %2").arg(path, what));
}

void RowBuilder::start(int number)
{
    m_row.number = number;
    m_row.cells.clear();
}

void RowBuilder::set(int column, const QVariant& value)
{
    if (value.isNull() || (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty()))
        return;
    if (column >= m_row.cells.size()) {
        m_cells += column + 1 - m_row.cells.size();
        if (m_cells > kMaxCells)
            fail(m_path, QStringLiteral("单元格超过 %1 个，不读取").arg(kMaxCells));
        m_row.cells.resize(column + 1);
    }
    m_row.cells[column] = value;
}

void RowBuilder::fillDown(QList<Row>& rows, const MergedRange& range)
{
    // Rows come in ascending order, as the format asks of a writer.
    const auto byNumber = [](const Row& row, int number) { return row.number < number; };
    auto it = std::lower_bound(rows.begin(), rows.end(), range.firstRow, byNumber);
    if (it == rows.end() || it->number != range.firstRow || range.column >= it->cells.size())
        return;
    const QVariant value = it->cells[range.column];
    if (value.isNull())
        return;
    for (++it; it != rows.end() && it->number <= range.lastRow; ++it) {
        if (range.column < it->cells.size() && !it->cells[range.column].isNull())
            continue;
        if (range.column >= it->cells.size()) {
            m_cells += range.column + 1 - it->cells.size();
            if (m_cells > kMaxCells)
                fail(m_path, QStringLiteral("单元格超过 %1 个，不读取").arg(kMaxCells));
            it->cells.resize(range.column + 1);
        }
        it->cells[range.column] = value;
    }
}

void RowBuilder::finish(QList<Row>& rows)
{
    if (!m_row.cells.isEmpty())
        rows.append(std::move(m_row));
    m_row = Row();
}

}  // namespace detail

QList<Sheet> readSheets(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        detail::fail(path, QStringLiteral("文件不存在"));
    if (!info.isFile())
        detail::fail(path, QStringLiteral("不是文件"));
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
        return detail::readXlsx(path);
    if (suffix == QLatin1String("csv"))
        return {detail::readCsv(path)};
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
