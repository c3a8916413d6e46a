#include "Journal.h"

#include "DatabaseError.h"
#include "SqlText.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <sys/vfs.h>

namespace storage {

namespace {

// statfs(2) f_type values (linux/magic.h and the file systems' own headers,
// some of which the distribution's kernel headers lack).
struct NetworkType {
    qint64 magic;
    const char* name;
};

constexpr NetworkType kNetworkTypes[] = {
    {0x6969, "nfs"},  // NFS_SUPER_MAGIC, versions 2 to 4
    {0x517B, "smb"},  // SMB_SUPER_MAGIC, the old smbfs
    {0xFF534D42, "cifs"},  // CIFS_SUPER_MAGIC, a Windows or Samba share
    {0xFE534D42, "smb2"},  // SMB2_SUPER_MAGIC, the same client speaking SMB 2 and 3
    {0x01021997, "9p"},  // V9FS_MAGIC: a virtual machine's host folder, WSL
    // FUSE_SUPER_MAGIC: statfs cannot tell sshfs from a local FUSE file
    // system, and the desktop mounts smb:// and sftp:// folders through FUSE
    // (gvfsd-fuse), so every FUSE mount counts as a share.
    {0x65735546, "fuse"},
    {0x5346414F, "afs"},  // AFS_SUPER_MAGIC (OpenAFS)
    {0x6B414653, "afs"},  // AFS_FS_MAGIC (the kernel's kAFS)
    {0x73757245, "coda"},  // CODA_SUPER_MAGIC
    {0x564C, "ncp"},  // NCP_SUPER_MAGIC (NetWare)
    {0x00C36400, "ceph"},  // CEPH_SUPER_MAGIC
    {0x01161970, "gfs2"},  // GFS2_MAGIC: one disk shared by a cluster
    {0x7461636F, "ocfs2"},  // OCFS2_SUPER_MAGIC: the same
    {0x0BD00BD0, "lustre"},  // LL_SUPER_MAGIC
};

QString runPragma(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw EDatabaseError(engineMessage(q.lastError()));
    if (!q.next())
        throw EDatabaseError(QStringLiteral("%1: no answer").arg(sql));
    return q.value(0).toString().toLower();
}

}  // namespace

QString journalModeName(JournalMode mode)
{
    return mode == JournalMode::Wal ? QStringLiteral("wal") : QStringLiteral("delete");
}

QString networkFileSystemName(qint64 fsType)
{
    // f_type is a signed word: CIFS's magic arrives as a negative number.
    const qint64 type = fsType & 0xFFFFFFFF;
    for (const NetworkType& t : kNetworkTypes) {
        if (t.magic == type)
            return QString::fromLatin1(t.name);
    }
    return {};
}

QString networkFileSystemOf(const QString& path)
{
    const QFileInfo info(path);
    const QString asked = info.exists() ? info.absoluteFilePath() : info.absolutePath();
    struct statfs fs { };
    if (statfs(QFile::encodeName(asked).constData(), &fs) != 0)
        return {};
    return networkFileSystemName(qint64(fs.f_type));
}

JournalMode journalModeFor(const QString& path, QString* share)
{
    const QString network = networkFileSystemOf(path);
    if (share)
        *share = network;
    return network.isEmpty() ? JournalMode::Wal : JournalMode::Delete;
}

void setJournalMode(QSqlDatabase& db, JournalMode mode)
{
    const QString wanted = journalModeName(mode);
    const QString got = runPragma(db, QStringLiteral("pragma journal_mode = %1").arg(wanted));
    if (got != wanted)
        throw EDatabaseError(QStringLiteral("SQLite keeps the journal mode \"%1\" instead of \"%2\"").arg(got, wanted));
}

QString journalModeOf(QSqlDatabase& db)
{
    return runPragma(db, QStringLiteral("pragma journal_mode"));
}

}  // namespace storage
