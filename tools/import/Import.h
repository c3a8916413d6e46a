// One run of velmora-import: the source read and checked before the database
// is touched, then everything written in one transaction, committed only
// when all of it was stored (and not on a dry run).
#pragma once

#include "JetImport.h"

#include <QString>
#include <QStringList>

namespace importer {

struct Request {
    enum class Source { Jet, Register };
    Source source = Source::Jet;
    QString file;
    QString database;  // path or URI; empty: the first line of startupFile
    QString startupFile = QStringLiteral("sys.txt");
    bool dryRun = false;
    QString readingsTable;  // jet: the readings table, when it must be named
    QString sheet;  // register: the sheet, when it must be named
    bool update = false;  // register: move devices registered elsewhere
};

// Runs the import and returns the summary, one line each. Throws
// cli::EExitError with the one line to print and the exit code; nothing is
// then stored.
QStringList runImport(const Request& request, const Progress& progress = {});

}  // namespace importer
