// Copies of a live SQLite database, for the database tool's "backup" and the
// daily timer: a consistent copy taken while the window and the collector
// write, checked before it takes its name, and the newest few kept.
//
// The copy is one read transaction of SQLite's online backup: in the
// write-ahead log a writer goes on meanwhile and the copy holds every
// transaction committed before the copy began and none after; under the
// rollback journal a writer waits until the copy is done (its usual busy
// wait is 5 s in the programs). Measured on one million readings (a 128 MB
// file, a busy 2-core machine): the copy 0.7 s, then the integrity check of
// the copy about 6 s, which holds no lock on the database.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace storage {

// Why a copy could not be made. message() names the file or folder concerned
// and, where the engine or the system gave one, its reason; nothing of a
// failed copy is left in the folder.
class EBackupError : public std::runtime_error {
public:
    enum class Kind {
        Source,  // the database cannot be opened or read (missing, locked, no right)
        Damaged,  // the database is no SQLite database, or its copy fails integrity_check
        Folder,  // the folder cannot be made or written, the disk is full, a step of the file failed
    };
    EBackupError(Kind kind, const QString& message) : std::runtime_error(message.toStdString()), m_kind(kind) { }
    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

// The name of a copy taken at `at` (local time of the desk):
// velmora-YYYYMMDD-HHMMSS.db, or velmora-YYYYMMDD-HHMMSS-N.db (N from 2) for
// a further copy in the same second.
QString backupFileName(const QDateTime& at, int sequence = 1);

// The copies in `folder` named as backupFileName names them (regular files
// only), newest first: by the date and time in the name, then by N.
QStringList backupsIn(const QString& folder);

struct BackupResult {
    QString file;  // the new copy, absolute
    qint64 bytes = 0;
    QStringList removed;  // older copies removed to keep the newest N, absolute
};

// Copies the SQLite file `database` into `folder` (made, with the umask's
// permissions, when it is missing) under backupFileName(at): first under a
// hidden temporary name (.velmora-backup-XXXXXX, rw-------), then checked
// with PRAGMA integrity_check, synced, and only then given its name, never
// replacing a file. The copy keeps the source's journal mode. With keep > 0,
// the copies of backupsIn beyond the newest `keep` are removed afterwards;
// no other file of the folder is touched. keep = 0 keeps every copy.
// Throws EBackupError; EDatabaseError never leaves here.
BackupResult backupSqlite(const QString& database, const QString& folder, int keep, const QDateTime& at);

}  // namespace storage
