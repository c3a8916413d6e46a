// The rows of a register kept as a workbook (.xlsx) or a CSV file, for
// velmora-import. Only the cells' values are read: no styles, no formulas
// (their cached results are), no dates as dates. A value merged over several
// rows stands in each of them (see readSheets).
#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QVariant>
#include <stdexcept>

namespace sheet {

// The reader's own words, translated with the importer's (cli/Translations.h).
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(Import)
};

// A cell: empty (a null QVariant), a text (QString) or a number (double).
// A text of only white space reads as empty.
struct Row {
    int number = 0;  // where the row stands in the source: the row number as the spreadsheet
                     // shows it (1-based) for a workbook, the line number (1-based, of the
                     // row's first line) for CSV
    QVariantList cells;  // column A first; missing cells in between are null, none after the last
    // Why the row is not read, naming the column ("C列的值超过 4096 个字符，太长"):
    // a cell too long to be a register's value. Its cells are then empty,
    // none of them kept. Null for a row that is read.
    QString refused;
};

struct Sheet {
    QString name;  // the sheet's name; for CSV the file's base name
    QList<Row> rows;  // only rows with at least one non-empty cell or refused, in source order
};

// One clear line, in Chinese, naming the file and what is wrong or missing.
class SheetError : public std::runtime_error {
public:
    explicit SheetError(const QString& message) : std::runtime_error(message.toStdString()) { }
    QString message() const { return QString::fromUtf8(what()); }
};

// No part of a workbook is unpacked beyond this many bytes, nor a CSV file
// read beyond it: a zip bomb or a runaway file is refused, not held.
inline constexpr qint64 kMaxPartBytes = qint64(256) * 1024 * 1024;
// No file gives more cells than this (gaps before a cell included), which
// bounds the memory a file can take however it is made.
inline constexpr qint64 kMaxCells = 5'000'000;
// No cell's text is held beyond this many characters: a longer one is cut
// off where it passes the limit while it is read, and its row is refused
// (Row::refused). No value of a register comes near it.
inline constexpr qsizetype kMaxCellLength = 4096;
// A workbook unpacks at most this many bytes in all its parts together.
inline constexpr qint64 kMaxUnpackedBytes = 2 * kMaxPartBytes;
// A workbook's shared strings: at most as many as a file may hold cells (a
// string no cell can use is of no use), and at most this many characters
// together.
inline constexpr qint64 kMaxSharedStrings = kMaxCells;
inline constexpr qint64 kMaxSharedCharacters = 64 * 1024 * 1024;

// Reads every sheet of the file, chosen by its ending (case-insensitive):
//
// .xlsx: every worksheet in the workbook's order (hidden ones included,
//   chart sheets left out). Texts from shared strings (rich-text runs
//   joined, phonetic guides left out), inline strings and string formula
//   results; numbers, dates included, as the stored double; booleans as the
//   numbers 0 and 1; errors as their text ("#DIV/0!"). A formula gives its
//   cached result; a formula saved without one (openpyxl writes them so)
//   reads as empty. Cells merged over several rows (a line name over the
//   rows of its devices) give the first cell's value to the empty cells
//   below it in the range's first column, on rows that hold other values;
//   a range within one row (a heading across columns) stays as stored.
//   A value merged over many rows is filled in one pass over the rows,
//   whatever the number of ranges; ranges given twice or overlapping are
//   taken once, the first given winning.
//   Rows and columns beyond the spreadsheet's limits
//   (1,048,576 and XFD) are refused. Encrypted workbooks are refused (they
//   are not zip files).
//
// .csv: one sheet. UTF-8 with or without BOM, else GBK (the encoding of
//   Chinese Windows); a file that is neither is refused. RFC 4180: comma
//   separated, quoted fields hold commas, doubled quotes and line breaks
//   (read as "\n", as a workbook's cell holds them); CRLF, LF or CR line
//   ends. Every cell is a text, untrimmed. A quote left open at the end of
//   the file is refused rather than swallowing the rest.
//
// A cell or field longer than kMaxCellLength refuses its row (Row::refused)
// without the reader holding it whole; the rest of the file is read.
//
// Anything else, a missing file, a damaged or truncated one, a workbook
// without a worksheet or one beyond the limits above throws SheetError.
QList<Sheet> readSheets(const QString& path);

// What a reading cost, for the tests and benchmarks that hold the reader to
// its bounds.
struct ReadStats {
    qint64 unpackedBytes = 0;  // workbook: bytes unpacked from all parts; CSV: bytes read
    int partsParsed = 0;  // workbook: parts streamed, each once however many relations name it
    qint64 sharedStrings = 0;  // workbook: shared strings kept
    qint64 cutCells = 0;  // cells or fields cut off at kMaxCellLength
    qint64 mergedRanges = 0;  // ranges over rows filled, after duplicates and overlaps were dropped
    qint64 mergeVisits = 0;  // cells looked at while filling them
};
QList<Sheet> readSheets(const QString& path, ReadStats& stats);

// Takes the rows of a file as they are read, so that a caller keeps only
// what it needs of them.
class RowSink {
public:
    virtual ~RowSink() = default;
    // A sheet begins (every sheet, one with no rows too).
    virtual void sheet(const QString& name) = 0;
    // A row of the sheet begun last, in order; the sink may take it.
    virtual void row(Row& row) = 0;
};

// Reads the file as readSheets does, handing each row to the sink instead
// of holding all of them: a CSV file's rows as they are read, a workbook's
// once their sheet is read (a value merged over rows needs the whole sheet).
void readRows(const QString& path, RowSink& sink, ReadStats& stats);

// A column's letters as a spreadsheet shows them: 0 is "A", 25 "Z", 26 "AA".
QString columnName(int column);

}  // namespace sheet
