// The import program's exit codes: each kind of failure it reports, thrown
// as cli::EExitError with one line for the user. Whatever the failure,
// nothing is written. main's help says what each means.
#pragma once

#include "CommandLine.h"

#include <QCoreApplication>

namespace importer {

enum ExitCode {
    ExitOk = 0,  // imported (rows refused or in conflict are listed, not a failure)
    ExitFailure = cli::kExitFailure,  // anything not listed below
    ExitUsage = cli::kExitUsage,  // a bad option or argument
    ExitSource = 3,  // the source file is not what it claims or cannot be read
    ExitDatabase = 4,  // the database cannot be opened, read or written
    ExitChoice = 5,  // the readings table or the sheet must be named
};

// The importer's own words, translated (cli/Translations.h): English in the
// source, Chinese under a Chinese locale.
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(Import)
};

}  // namespace importer
