// The start-up file (sys.txt): its first line names the database, for the
// window and for every tool that is given no --database. Read here once, as
// the run-time of the window reads a text file.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace storage {

// The run-time's input/output error: a code and its text.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code);
    int code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int m_code;
};

// The text for an input/output error code: 2 "File not found",
// 3 "Invalid filename", 4 "Too many open files", 5 "File access denied",
// any other "I/O error %d".
QString ioErrorText(int code);

// The error code for the errno of a failed open or read, in the codes the
// texts above use: ENOENT 2; ENOTDIR, ENAMETOOLONG, EINVAL, EILSEQ 3;
// EMFILE, ENFILE 4; EACCES, EPERM, EROFS, EISDIR 5; ETXTBSY, EBUSY 32 (held
// by another program); EIO 30 (the device cannot be read). Any other errno is
// shown as it stands, except that one equal to 2..5 or 30..32 (which would
// read as one of the codes above) is shown as 100, the general read error.
int ioErrorCode(int errnoValue);

// Reads the first line of a file into `line`: the bytes up to the first
// LF, CR LF or 0x1A, or to the end of the file; a CR not followed by LF is
// dropped; only the first 60 bytes count. Bytes are kept as they stand.
// An empty file gives an empty line. Throws EInOutError and then leaves
// `line` unchanged.
//
// @note 60 bytes, not characters: a multi-byte character can be cut.
constexpr int kMaxLineBytes = 60;
void readTxt(const QString& fileName, QByteArray& line);

// The text of a database path as the file system and the connection take it.
QString databasePathText(const QByteArray& databasePath);

}  // namespace storage
