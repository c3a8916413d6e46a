// Bringing a device register in from a workbook or a CSV file: the header row
// found by its titles (below any title or blank rows), one device per row,
// lines added by name where they are new, and every row that cannot be taken
// listed with its row number and why.
#pragma once

#include "JetImport.h"
#include "Sheet.h"
#include "Summary.h"
#include "Target.h"

#include <QList>
#include <QString>

namespace importer {

// The four columns a register needs, as found on its header row.
struct RegisterHeader {
    int sheet = -1;  // index into the sheets
    qsizetype row = -1;  // index into the sheet's rows
    int product = -1;  // column indexes
    int line = -1;
    int tower = -1;
    int phase = -1;
};

// The sheet named, or else the first sheet with a recognisable header row,
// and its header. Throws cli::EExitError: ExitChoice when the named sheet is
// not there, ExitSource when no header is found (naming what the nearest
// row lacks).
RegisterHeader findHeader(const QString& path, const QList<sheet::Sheet>& sheets, const QString& sheetName);

// A phase as written in registers ("A", "b", "C相", "黄", "绿相") as the
// register keeps it ("A", "B" or "C"); a null text when it is none of them.
QString phaseOf(const QString& text);

// A product number, line or tower from a cell: a number gives its integer
// digits (201901020001.0 and the text "201901020001.0" included), a text is
// trimmed; an empty cell gives a null text.
QString registerText(const QVariant& cell);

struct RegisterOptions {
    QString sheet;  // empty: the first sheet with a header
    bool update = false;  // move devices registered elsewhere to the row's place
};

// Imports the rows below the header into the target, inside the caller's
// transaction. Throws cli::EExitError(ExitDatabase) when storing fails.
void importRegister(const QString& path, const QList<sheet::Sheet>& sheets, const RegisterHeader& header,
                    Target& target, const RegisterOptions& options, Summary& summary);

}  // namespace importer
