// velmora-web's exit codes: each kind of failure it reports, thrown as
// cli::EExitError with one line for the user. main's help says what each
// means.
#pragma once

#include "CommandLine.h"

namespace webtool {

enum ExitCode {
    ExitOk = 0,  // stopped by SIGTERM or SIGINT; the user was added or removed
    ExitFailure = cli::kExitFailure,  // anything not listed below
    ExitUsage = cli::kExitUsage,  // a bad option or argument
    ExitDatabase = 3,  // the database cannot be reached or read
    ExitUsers = 4,  // the users file is missing, holds no user, or cannot be read or written
    ExitUnknownUser = 5,  // user remove: no user of that name
    ExitPassword = 6,  // user add: no password given, or the two did not match
    ExitListen = 7,  // the address cannot be listened on, or the certificate or key cannot be used
};

}  // namespace webtool
