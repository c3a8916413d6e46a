// SQLite's journal for the database files our tools make.
//
// Under the rollback journal a reader holds the file's shared lock for as long
// as its statement runs, and nobody may write meanwhile: page 2 reading a
// million readings made a write issued beside it wait seconds. In the
// write-ahead log a reader reads a snapshot and writers append to the log, so
// neither waits for the other. The log's index lives in memory that every
// connection to the file maps (the "-shm" file), and a network file system
// does not share such a mapping between machines: a file on a share keeps the
// rollback journal. The mode is written in the file itself; the program and
// the collector open a database as it is and never change its mode.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace storage {

enum class JournalMode {
    Wal,  // SQLite's write-ahead log ("wal")
    Delete,  // SQLite's default rollback journal ("delete")
};

// SQLite's name of a mode: "wal", "delete".
QString journalModeName(JournalMode mode);

// The kind of file system that a statfs() f_type names when it may reach
// the file from more than one machine, or pass it on to one, so that the
// write-ahead log's shared memory cannot be trusted: "nfs", "smb", "cifs",
// "smb2", "9p", "fuse" (sshfs, the desktop's smb:// and sftp:// mounts,
// rclone, virtiofs), "afs", "coda", "ncp", "ceph", "gfs2", "ocfs2", "lustre".
// Empty for every other type (a local disk, tmpfs).
QString networkFileSystemName(qint64 fsType);

// The network file system that a file, or the folder of a file still to be
// made, lies on: networkFileSystemName of its statfs() type. Empty when the
// file system is local, or when it cannot be asked (the folder is missing:
// making the file fails then anyway).
QString networkFileSystemOf(const QString& path);

// The mode for a new file at path: the write-ahead log, or the rollback
// journal on a network file system (named in `share` when given).
JournalMode journalModeFor(const QString& path, QString* share = nullptr);

// Puts an SQLite connection's file into `mode` (the write-ahead log stays in
// the file for every later connection). Throws EDatabaseError when SQLite
// refuses or keeps another mode.
void setJournalMode(QSqlDatabase& db, JournalMode mode);

// The journal mode of an SQLite connection's file as SQLite names it ("wal",
// "delete", "truncate", "persist", ...). Throws EDatabaseError.
QString journalModeOf(QSqlDatabase& db);

}  // namespace storage
