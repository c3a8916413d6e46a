#include "Backup.h"

#include "Database.h"
#include "DatabaseError.h"
#include "SqlText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace storage {

namespace {

using Kind = EBackupError::Kind;

[[noreturn]] void fail(Kind kind, const QString& message)
{
    throw EBackupError(kind, message);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One connection of SQLite's own, closed with this object.
struct Connection {
    sqlite3* handle = nullptr;
    ~Connection() { sqlite3_close_v2(handle); }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(handle)); }
};

// The temporary copy and the files SQLite may make beside it, removed with
// this object unless it was given its name.
struct Temporary {
    QString path;
    ~Temporary()
    {
        if (path.isEmpty())
            return;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    }
};

// What a failed step of SQLite came from: the database being read, the copy
// being written, or a database that is no database or damaged.
Kind kindOf(int extendedCode)
{
    switch (extendedCode & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return Kind::Damaged;
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN: return Kind::Folder;
    case SQLITE_IOERR: return extendedCode == SQLITE_IOERR_READ || extendedCode == SQLITE_IOERR_SHORT_READ
            ? Kind::Source
            : Kind::Folder;
    default: return Kind::Source;
    }
}

// Copies the source into the open copy in one step, so that the copy is
// one read transaction of the source. A source held by a writer past the
// busy wait is tried a few times more.
void copyInto(Connection& source, Connection& copy, const QString& shownSource, const QString& shownCopy)
{
    sqlite3_backup* backup = sqlite3_backup_init(copy.handle, "main", source.handle, "main");
    if (!backup)
        fail(Kind::Folder, QStringLiteral("cannot start the copy into %1: %2").arg(shownCopy, copy.error()));
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
    }
    sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE)
        return;
    const int code = sqlite3_extended_errcode(copy.handle);
    const QString why = QString::fromUtf8(sqlite3_errstr(code != SQLITE_OK ? code : rc));
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        fail(Kind::Source, QStringLiteral("%1 stayed locked by another program: %2").arg(shownSource, why));
    const Kind kind = kindOf(code != SQLITE_OK ? code : rc);
    if (kind == Kind::Folder)
        fail(kind, QStringLiteral("cannot write the copy %1: %2").arg(shownCopy, why));
    if (kind == Kind::Damaged)
        fail(kind, QStringLiteral("%1 is damaged or no SQLite database: %2").arg(shownSource, why));
    fail(kind, QStringLiteral("cannot read %1: %2").arg(shownSource, why));
}

// The rows of PRAGMA integrity_check on the copy: "ok" alone when whole.
QStringList integrityOf(const QString& path, const QString& shownCopy, const QString& database)
{
    Connection copy;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &copy.handle, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK)
        fail(Kind::Folder, QStringLiteral("cannot open the copy %1 to check it: %2").arg(shownCopy, copy.error()));
    sqlite3_stmt* stmt = nullptr;
    const auto damaged = [&] {
        fail(Kind::Damaged, QStringLiteral("the copy of %1 fails SQLite's integrity check, so the database itself is "
                                           "damaged: %2")
                                .arg(database, copy.error()));
    };
    if (sqlite3_prepare_v2(copy.handle, "pragma integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
        if (kindOf(sqlite3_extended_errcode(copy.handle)) == Kind::Damaged)
            damaged();
        fail(Kind::Folder, QStringLiteral("cannot check the copy %1: %2").arg(shownCopy, copy.error()));
    }
    QStringList rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        if (kindOf(sqlite3_extended_errcode(copy.handle)) == Kind::Damaged)
            damaged();
        fail(Kind::Folder, QStringLiteral("cannot check the copy %1: %2").arg(shownCopy, copy.error()));
    }
    return rows;
}

// Writes the file's data and its folder's entry to the disk.
void syncPath(const QString& path, bool folder, const QString& shown)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        fail(Kind::Folder, QStringLiteral("cannot sync %1: %2").arg(shown, systemError(errno)));
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // A folder on a file system that cannot sync folders (EINVAL) keeps the
    // entry as its files do.
    if (rc != 0 && !(folder && error == EINVAL))
        fail(Kind::Folder, QStringLiteral("cannot sync %1: %2").arg(shown, systemError(error)));
}

// Gives the complete copy its name without replacing a file: true when it
// has it, false when the name is taken.
bool takeName(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        fail(Kind::Folder, QStringLiteral("cannot name the copy %1: %2").arg(to, systemError(errno)));
    // A file system without renaming that refuses to replace: the name is
    // looked at first (another copy in the same second is then unlikely).
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return false;
    if (::rename(src.constData(), dst.constData()) != 0)
        fail(Kind::Folder, QStringLiteral("cannot name the copy %1: %2").arg(to, systemError(errno)));
    return true;
}

const QRegularExpression& backupName()
{
    static const QRegularExpression re(QStringLiteral("^velmora-(\\d{8})-(\\d{6})(?:-([1-9]\\d{0,8}))?\\.db$"));
    return re;
}

}  // namespace

QString backupFileName(const QDateTime& at, int sequence)
{
    QString name = QStringLiteral("velmora-") + at.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (sequence > 1)
        name += QStringLiteral("-%1").arg(sequence);
    return name + QStringLiteral(".db");
}

QStringList backupsIn(const QString& folder)
{
    struct Copy {
        QString key;  // date and time
        int sequence;
        QString path;
    };
    QList<Copy> copies;
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& info : entries) {
        const QRegularExpressionMatch m = backupName().match(info.fileName());
        if (!m.hasMatch() || info.isSymLink() || !info.isFile())
            continue;
        copies.append({m.captured(1) + m.captured(2), m.captured(3).isEmpty() ? 1 : m.captured(3).toInt(),
                       info.absoluteFilePath()});
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        return a.key != b.key ? a.key > b.key : a.sequence > b.sequence;
    });
    QStringList paths;
    for (const Copy& c : copies)
        paths << c.path;
    return paths;
}

BackupResult backupSqlite(const QString& database, const QString& folder, int keep, const QDateTime& at)
{
    // A mistyped address is shown as every message shows one: never a password.
    const QString shown = shownDatabase(database);
    const QFileInfo source(database);
    if (database.isEmpty() || !source.exists())
        fail(Kind::Source, QStringLiteral("%1: no such file").arg(shown));
    if (source.isDir())
        fail(Kind::Source, QStringLiteral("%1 is a directory, not a database").arg(shown));
    const QString target = QDir(folder).absolutePath();
    if (folder.isEmpty() || (QFileInfo::exists(target) && !QFileInfo(target).isDir()))
        fail(Kind::Folder, QStringLiteral("%1 is not a folder").arg(folder));
    if (!QDir().mkpath(target))
        fail(Kind::Folder, QStringLiteral("cannot make the folder %1").arg(target));

    Connection from;
    QString uri;
    try {
        uri = sqliteOpenUri(source.absoluteFilePath());
    } catch (const EDatabaseError& e) {
        fail(Kind::Source, e.message());
    }
    uri.chop(2);  // "?mode=rw": the copy only reads
    uri += QLatin1String("ro");
    if (sqlite3_open_v2(uri.toUtf8().constData(), &from.handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
        != SQLITE_OK)
        fail(Kind::Source, QStringLiteral("cannot open %1: %2").arg(shown, from.error()));
    sqlite3_extended_result_codes(from.handle, 1);
    sqlite3_busy_timeout(from.handle, 10000);

    Temporary temporary;
    {
        QTemporaryFile reserve(target + QStringLiteral("/.velmora-backup-XXXXXX"));
        reserve.setAutoRemove(false);
        if (!reserve.open())
            fail(Kind::Folder, QStringLiteral("cannot write in %1: %2").arg(target, reserve.errorString()));
        temporary.path = reserve.fileName();
    }
    const QString shownCopy = temporary.path;
    {
        Connection copy;
        if (sqlite3_open_v2(QFile::encodeName(temporary.path).constData(), &copy.handle, SQLITE_OPEN_READWRITE,
                            nullptr)
            != SQLITE_OK)
            fail(Kind::Folder, QStringLiteral("cannot open the copy %1: %2").arg(shownCopy, copy.error()));
        sqlite3_extended_result_codes(copy.handle, 1);
        copyInto(from, copy, shown, shownCopy);
        if (sqlite3_close(copy.handle) != SQLITE_OK)
            fail(Kind::Folder, QStringLiteral("cannot finish the copy %1: %2").arg(shownCopy, copy.error()));
        copy.handle = nullptr;
    }
    sqlite3_close_v2(from.handle);
    from.handle = nullptr;

    const QStringList check = integrityOf(temporary.path, shownCopy, shown);
    if (check != QStringList{QStringLiteral("ok")})
        fail(Kind::Damaged, QStringLiteral("the copy of %1 fails SQLite's integrity check, so the database itself is "
                                           "damaged: %2")
                                .arg(shown, check.mid(0, 3).join(QStringLiteral("; "))));
    syncPath(temporary.path, false, shownCopy);

    BackupResult result;
    // After every copy of the same second still in the folder, so that the
    // new copy is the newest by its name: a lower number freed by --keep
    // would sort before the copies kept.
    int sequence = 1;
    const QString stamp = at.toString(QStringLiteral("yyyyMMddHHmmss"));
    for (const QString& name : QDir(target).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m = backupName().match(name);
        if (m.hasMatch() && m.captured(1) + m.captured(2) == stamp)
            sequence = std::max(sequence, (m.captured(3).isEmpty() ? 1 : m.captured(3).toInt()) + 1);
    }
    for (;; ++sequence) {
        const QString name = QDir(target).filePath(backupFileName(at, sequence));
        if (takeName(temporary.path, name)) {
            temporary.path.clear();
            result.file = name;
            break;
        }
    }
    syncPath(target, true, target);
    result.bytes = QFileInfo(result.file).size();

    if (keep > 0) {
        const QStringList copies = backupsIn(target);
        for (qsizetype i = keep; i < copies.size(); ++i) {
            if (copies[i] == result.file)
                continue;
            QFile old(copies[i]);
            if (!old.remove())
                fail(Kind::Folder,
                     QStringLiteral("the copy %1 was made, but the older copy %2 could not be removed: %3")
                         .arg(result.file, copies[i], old.errorString()));
            result.removed << copies[i];
        }
    }
    return result;
}

}  // namespace storage
