// Start-up: the first line of sys.txt, the connection built from it, and the
// tables opened in order. The window only plugs in its message box; every
// other failure is thrown for the default error report.
#pragma once

#include "DataSet.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <stdexcept>

namespace storage {

class TADOConnection;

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

// The box text shown when the connection fails.
QString connectionFailedText();

// Closes the connection, sets the connection string built from the path and
// connects. Any failure closes the connection and calls `notice` with
// "数据库连接失败！请确认数据库位置！"; returns normally either way.
void linkdatebase(TADOConnection& connection, const QByteArray& databasePath,
                  const std::function<void(const QString&)>& notice);

// The text of a database path as the file system and the connection take it.
QString databasePathText(const QByteArray& databasePath);

// The whole show-event sequence: read the first line of `fileName` into
// `databasePath`, link the database, open the tables in order. A failure of
// reading or of opening a table is thrown (EInOutError, EDatabaseError) and
// ends the sequence there; the tables opened before stay open.
void formShow(TADOConnection& connection, QByteArray& databasePath, const QList<TDataSet*>& tables,
              const std::function<void(const QString&)>& notice, const QString& fileName = QStringLiteral("sys.txt"));

}  // namespace storage
