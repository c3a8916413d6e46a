// The bounds of the process that reads a Jet file (see JetReader.h): what it
// may take, what it may see and what it may ask of the system.
#pragma once

#include <cstdint>

namespace importer::cage {

// How the reading process ends when a bound or libmdb stopped it without a
// signal (a signal tells of itself).
enum ReaderExit {
    ReaderOutOfMemory = 70,  // an allocation refused by the memory bound
    ReaderLibraryFailed = 71,  // libmdb (glib) gave up on a fatal error of its own
};

// In the new process, before libmdb opens the file: no core file, memory
// bounded at what the process holds plus `memoryBytes`, processor time at
// `cpuSeconds`, standard input and outputs on /dev/null (libmdb's complaints
// go nowhere; our own lines say what failed), every descriptor closed but
// `socket`, and glib's fatal errors made an exit code. Returns the socket's
// new number.
int enter(int socket, std::int64_t memoryBytes, int cpuSeconds);

// Once the file is open: from here on the process may only read, write, seek,
// take and give back memory, and end (a seccomp filter; any other call ends
// it with SIGSYS). Nothing where the machine has no such filter here.
void restrictCalls();

}  // namespace importer::cage
