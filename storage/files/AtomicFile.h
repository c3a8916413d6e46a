// Writing a file that is either complete or not there: the workbooks of the
// record export and of the report are written this way, and any other file a
// program hands to its user should be too.
#pragma once

#include <QString>
#include <functional>
#include <stdexcept>

namespace storage {

// Why a file could not be put in place, with the path concerned; each caller
// words it for its own users. what() is a plain English fallback.
class EFileWriteError : public std::runtime_error {
public:
    enum class Reason {
        NoName,  // the file name is empty
        NoFolder,  // the folder of the file does not exist
        IsFolder,  // the name is a folder's
        CannotReserve,  // no temporary file could be made in the folder
        CannotRename,  // the complete file could not take the name
    };
    EFileWriteError(Reason reason, const QString& path, const QString& detail);
    Reason reason() const { return m_reason; }
    // The folder (NoFolder, CannotReserve) or the file (IsFolder,
    // CannotRename), absolute; empty for NoName.
    QString path() const { return m_path; }
    // The system's words for CannotReserve and CannotRename; empty otherwise.
    QString detail() const { return m_detail; }

private:
    Reason m_reason;
    QString m_path;
    QString m_detail;
};

// Called with the path of a new, empty temporary file; writes the whole file
// there (it may open, close and replace that file as it likes) and returns
// true, or returns false to give up. May throw. The path holds in this
// process only, for as long as write runs.
using WriteTemporary = std::function<bool(const QString& temporaryPath)>;

// Writes fileName (used as it stands: no extension added) through write, and
// puts the complete file in place under that name in one step.
// The temporary file lies in a folder of its own (rwx------) made beside the
// target, so the final rename stays on one file system, and write reaches it
// through that folder as it was made: another user who can write the target's
// folder can neither read the file before it is complete nor swap a link in
// to have it, or another file, written or its permissions changed.
// A name that is a link is replaced, never written through.
// The new file has the permissions of any new file in that folder (rw-rw-rw-
// less the umask, or what the folder's default ACL gives); a file of ours it
// replaces passes on its permissions, its ACL and its group (someone else's
// file passes nothing on).
// When write gives up or throws, or any step fails, the temporary file and
// its folder are removed and a file that had the name before stays as it was.
// Returns false when write gave up. Throws EFileWriteError for its own steps;
// write's exceptions pass through as they are.
bool writeFileAtomically(const QString& fileName, const WriteTemporary& write);

}  // namespace storage
