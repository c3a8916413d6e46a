// How the report program fails: one line for the user and the exit code
// that says which kind of failure it was.
#pragma once

#include "CommandLine.h"

#include <QString>

namespace report {

enum ExitCode {
    ExitOk = 0,
    ExitFailure = 1,  // anything not listed below
    ExitUsage = 2,  // a bad option or argument
    ExitUnknownLine = 3,  // --line names no line
    ExitDatabase = 4,  // the database cannot be reached or read
    ExitTarget = 5,  // the workbook cannot be written
};

class EReportError : public cli::EExitError {
public:
    EReportError(ExitCode code, const QString& message) : cli::EExitError(code, message) { }
    ExitCode code() const { return ExitCode(exitCode()); }
};

}  // namespace report
