// How the import program fails: one line for the user and the exit code that
// says which kind of failure it was. Whatever the failure, nothing is written.
#pragma once

#include "CommandLine.h"

#include <QString>

namespace importer {

enum ExitCode {
    ExitOk = 0,  // imported (rows refused or in conflict are listed, not a failure)
    ExitFailure = 1,  // anything not listed below
    ExitUsage = 2,  // a bad option or argument
    ExitSource = 3,  // the source file is not what it claims or cannot be read
    ExitDatabase = 4,  // the database cannot be opened, read or written
    ExitChoice = 5,  // the readings table or the sheet must be named
};

class EImportError : public cli::EExitError {
public:
    EImportError(ExitCode code, const QString& message) : cli::EExitError(code, message) { }
    ExitCode code() const { return ExitCode(exitCode()); }
};

}  // namespace importer
