// How the report program fails: one line for the user and the exit code
// that says which kind of failure it was.
#pragma once

#include <QString>
#include <stdexcept>

namespace report {

enum ExitCode {
    ExitOk = 0,
    ExitFailure = 1,  // anything not listed below
    ExitUsage = 2,  // a bad option or argument
    ExitUnknownLine = 3,  // --line names no line
    ExitDatabase = 4,  // the database cannot be reached or read
    ExitTarget = 5,  // the workbook cannot be written
};

class EReportError : public std::runtime_error {
public:
    EReportError(ExitCode code, const QString& message) : std::runtime_error(message.toStdString()), m_code(code) { }
    ExitCode code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    ExitCode m_code;
};

}  // namespace report
