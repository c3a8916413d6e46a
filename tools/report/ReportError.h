// The report program's exit codes: each kind of failure it reports, thrown
// as cli::EExitError with one line for the user. main's help says what each
// means.
#pragma once

#include "CommandLine.h"

#include <QCoreApplication>

namespace report {

enum ExitCode {
    ExitOk = 0,
    ExitFailure = cli::kExitFailure,  // anything not listed below
    ExitUsage = cli::kExitUsage,  // a bad option or argument
    ExitUnknownLine = 3,  // --line names no line
    ExitDatabase = 4,  // the database cannot be reached or read
    ExitTarget = 5,  // the workbook cannot be written
};

// The report's own words, translated (cli/Translations.h).
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(Report)
};

}  // namespace report
