// Sheets as lines of text, so that a failing case shows what was read.
#pragma once

#include "Sheet.h"

#include <QFile>
#include <QLocale>
#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>

// Readable values in the test failures: a sheet one row a line.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '\n';
    for (const QString& s : l)
        *os << "    " << s.toStdString() << '\n';
}

namespace sheet::testing {

// "3: s:编号 | - | n:201901020001": the row number, then each cell as
// s:text, n:number or - for empty; "2: refused: why" for a refused row
// (with its cells, should it have kept any).
inline QString render(const Row& row)
{
    if (!row.refused.isNull())
        return QStringLiteral("%1: refused: %2").arg(row.number).arg(row.refused)
            + (row.cells.isEmpty() ? QString() : QStringLiteral(" (and cells)"));
    QStringList cells;
    for (const QVariant& cell : row.cells) {
        if (cell.isNull())
            cells << QStringLiteral("-");
        else if (cell.typeId() == QMetaType::Double)
            cells << QStringLiteral("n:") + QString::number(cell.toDouble(), 'g', QLocale::FloatingPointShortest);
        else if (cell.typeId() == QMetaType::QString)
            cells << QStringLiteral("s:") + cell.toString();
        else
            cells << QStringLiteral("?:") + cell.typeName();
    }
    return QStringLiteral("%1: ").arg(row.number) + cells.join(QStringLiteral(" | "));
}

inline QStringList render(const Sheet& sheet)
{
    QStringList rows;
    for (const Row& row : sheet.rows)
        rows << render(row);
    return rows;
}

// Every sheet as "[name]" followed by its rows.
inline QStringList render(const QList<Sheet>& sheets)
{
    QStringList lines;
    for (const Sheet& sheet : sheets)
        lines << QStringLiteral("[%1]").arg(sheet.name) << render(sheet);
    return lines;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The message of the SheetError that reading path gives, or a failure.
inline QString errorOf(const QString& path)
{
    try {
        readSheets(path);
    } catch (const SheetError& e) {
        return e.message();
    }
    ADD_FAILURE() << "no SheetError for " << path.toStdString();
    return {};
}

}  // namespace sheet::testing
