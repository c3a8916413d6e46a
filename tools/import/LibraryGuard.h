// The fence around libmdb (mdbtools) while it reads a Jet file.
//
// libmdb writes its complaints to standard error (a page beyond the end, a
// table it cannot read) and on some damaged files to standard output: while
// it works, both go to /dev/null, and our own lines say what failed.
//
// On some damaged files it never returns (the properties of a catalogue
// entry read in an endless loop that takes about 10 MB a second) or it
// crashes (a text converted from beyond its page); which of the two, for one
// damaged byte, can depend on the heap. Debian's own mdb-tables hangs on such
// files too. Inside the fence, a crash, or no return for longer than the
// stall limit, ends the program at once with the file's failure
// line on standard error and exit code 3 (ExitSource): nothing was
// committed, so nothing is stored (SQLite rolls the open transaction back
// from its journal, a server when the connection drops).
#pragma once

#include <QString>
#include <chrono>

namespace importer {

class LibraryGuard {
public:
    // The file the next fences are for, as its failure lines name it.
    static void setFile(const QString& fileName);
    // How long one call into libmdb may take (10 s; a chunk of rows or a
    // catalogue takes milliseconds). For tests.
    static void setStallLimit(std::chrono::milliseconds limit);

    LibraryGuard();
    ~LibraryGuard();
    LibraryGuard(const LibraryGuard&) = delete;
    LibraryGuard& operator=(const LibraryGuard&) = delete;
};

}  // namespace importer
