/*
 * Keeps a text file of names and argon2id password hashes, and checks logins against it. Adding
 * and removing go from file to file: the old content is parsed, changed in memory and put back
 * whole through writeWhole, without touching the cached table. Checking a login uses that table,
 * which is guarded by a mutex and refreshed when the file's stamp differs, so edits made by
 * another process are picked up. The slow hashing runs outside the mutex, limited by a
 * process-wide semaphore.
 */
#include "Users.h"

#include "AtomicFile.h"
#include "Http.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <semaphore>
#include <sodium.h>
#include <sys/stat.h>

namespace web {
namespace {

void initSodium()
{
    // A function-local static is initialised once even with several threads arriving together.
    // sodium_init gives 0 the first time and 1 if already done, so a negative result alone is a
    // failure.
    static const int ready = sodium_init();
    if (ready < 0)
        throw std::runtime_error("libsodium cannot start");
}

// Two checks at once, 64 MiB each.
std::counting_semaphore<2> g_verifications{2};

// What a name that is not there is checked against, so that it takes as
// long as a name that is.
const QByteArray& dummyHash()
{
    static const QByteArray hash = hashPassword(QByteArrayLiteral("no user has this password"));
    return hash;
}

QString unreadable(const QString& path, const QString& why)
{
    return Tr::tr("cannot read the users file %1: %2").arg(path, why);
}

// The users file made anew with `text`, its owner's alone, in one step.
void writeWhole(const QString& path, const QByteArray& text)
{
    // Permissions are narrowed before the first byte goes in, so the hashes are not written to a
    // file still open to others. The flush brings out a write error that buffering would otherwise
    // hide from the result.
    const auto write = [&](const QString& temporary) {
        QFile f(temporary);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && f.write(text) == text.size()
            && f.flush();
    };
    bool written = false;
    try {
        written = storage::writeFileAtomically(path, write);
    } catch (const storage::EFileWriteError& e) {
        throw EUsersError(EUsersError::Kind::Unwritable,
                          Tr::tr("cannot write the users file %1: %2")
                              .arg(path, e.detail().isEmpty() ? QString::fromUtf8(e.what()) : e.detail()));
    }
    // A file it replaced may have passed on wider permissions.
    if (!written || ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) != 0)
        throw EUsersError(EUsersError::Kind::Unwritable, Tr::tr("cannot write the users file %1").arg(path));
}

}  // namespace

QString checkName(const QString& name)
{
    if (name.isEmpty())
        return Tr::tr("a user name cannot be empty");
    if (name.size() > 64)
        return Tr::tr("a user name has at most 64 characters");
    // The colon is barred because it ends the name in a line. The loop sees UTF-16 units, so a
    // character outside the basic plane arrives as two surrogates and is refused.
    for (const QChar c : name) {
        if (c == u':')
            return Tr::tr("a user name cannot hold \":\"");
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.isSurrogate())
            return Tr::tr("a user name cannot hold a space or a control character");
    }
    return QString();
}

QByteArray hashPassword(const QByteArray& password)
{
    initSodium();
    // The resulting text carries its own salt and cost limits, so verification needs nothing
    // besides it and the password. It is zero-terminated, which is where the QByteArray made from
    // it ends.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("not enough memory to hash a password");
    return QByteArray(out);
}

UsersFile::UsersFile(QString path) : m_path(std::move(path))
{ }

QHash<QString, QByteArray> UsersFile::read() const
{
    QFile f(m_path);
    if (!f.exists())
        throw EUsersError(EUsersError::Kind::Unreadable, unreadable(m_path, Tr::tr("it does not exist")));
    if (!f.open(QIODevice::ReadOnly))
        throw EUsersError(EUsersError::Kind::Unreadable, unreadable(m_path, f.errorString()));
    QHash<QString, QByteArray> users;
    int number = 0;
    while (!f.atEnd()) {
        ++number;
        const QByteArray line = f.readLine(4096).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype colon = line.indexOf(':');
        const QString name = QString::fromUtf8(line.left(colon));
        const QByteArray hash = line.mid(colon + 1);
        // A line without a colon gives -1 and one starting with it gives 0; both are refused. One
        // bad line rejects the whole file, so callers get a full table or an exception.
        if (colon <= 0 || !checkName(name).isEmpty() || !hash.startsWith("$argon2"))
            throw EUsersError(EUsersError::Kind::Unreadable,
                              unreadable(m_path, Tr::tr("line %1 is not \"name:hash\"").arg(number)));
        // When a name occurs twice, the later line wins.
        users.insert(name, hash);
    }
    return users;
}

int UsersFile::count()
{
    return int(read().size());
}

bool UsersFile::add(const QString& name, const QByteArray& password)
{
    if (const QString why = checkName(name); !why.isEmpty())
        throw EUsersError(EUsersError::Kind::BadName, why);
    QHash<QString, QByteArray> users;
    QStringList order;
    if (QFileInfo::exists(m_path)) {
        // A damaged file throws here, before anything is written; a file that does not exist
        // simply starts an empty table.
        users = read();
        // Kept in the file's order, so a change shows as one line.
        QFile f(m_path);
        if (f.open(QIODevice::ReadOnly))
            while (!f.atEnd()) {
                const QByteArray line = f.readLine(4096).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    order << QString::fromUtf8(line.left(colon));
            }
    }
    // Asked before the insert, after which the name would be present either way.
    const bool isNew = !users.contains(name);
    users.insert(name, hashPassword(password));
    if (isNew)
        order << name;
    QByteArray text;
    for (const QString& n : order)
        text += n.toUtf8() + ':' + users.value(n) + '\n';

    writeWhole(m_path, text);
    return isNew;
}

void UsersFile::remove(const QString& name)
{
    if (const QString why = checkName(name); !why.isEmpty())
        throw EUsersError(EUsersError::Kind::BadName, why);
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        throw EUsersError(EUsersError::Kind::Unreadable, unreadable(m_path, f.errorString()));
    (void)read();  // a damaged file is not rewritten
    QByteArray text;
    bool found = false;
    while (!f.atEnd()) {
        const QByteArray raw = f.readLine(4096);
        const QByteArray line = raw.trimmed();
        // The colon is part of the comparison, so removing "ann" leaves "anna:..." alone.
        if (line.startsWith(name.toUtf8() + ':')) {
            found = true;
            continue;
        }
        // Lines that stay are copied as they were, comments included. A last line lacking its
        // newline gains one.
        text += raw.endsWith('\n') || raw.isEmpty() ? raw : raw + '\n';
    }
    f.close();
    if (!found)
        throw EUsersError(EUsersError::Kind::UnknownUser, Tr::tr("there is no user \"%1\" in %2").arg(name, m_path));
    writeWhole(m_path, text);
}

// The caller must hold m_mutex. The stamp reads inode:size:seconds.nanoseconds, such as
// 812:96:1700000000.5, or "missing". It is taken before reading, so a replacement arriving in
// between shows as a difference on the next call.
void UsersFile::reloadIfChanged()
{
    // Each write puts a new file in place: a new inode, whatever the time.
    struct stat st { };
    QByteArray stamp = "missing";
    if (::stat(QFile::encodeName(m_path).constData(), &st) == 0)
        stamp = QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':'
            + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
            + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
    if (m_loaded && stamp == m_stamp)
        return;
    m_loaded = true;
    m_stamp = stamp;
    try {
        m_users = read();
    } catch (const EUsersError&) {
        // Old entries are dropped, not kept, so a removed user cannot linger through a bad file.
        // With the stamp already stored, the file is not parsed again until the stamp differs.
        m_users.clear();
    }
}

bool UsersFile::verify(const QString& name, const QByteArray& password, int waitMs)
{
    initSodium();
    QByteArray hash;
    {
        // Held just long enough to copy the hash out, so a slow check does not block other
        // lookups.
        std::lock_guard lock(m_mutex);
        reloadIfChanged();
        hash = m_users.value(name);
    }
    const bool known = !hash.isEmpty();
    if (!known)
        hash = dummyHash();
    if (!g_verifications.try_acquire_for(std::chrono::milliseconds(waitMs)))
        throw EUsersError(EUsersError::Kind::Busy, Tr::tr("too many logins at once"));
    const bool match = crypto_pwhash_str_verify(hash.constData(), password.constData(),
                                                static_cast<unsigned long long>(password.size()))
        == 0;
    g_verifications.release();
    // Both are needed: for an unknown name, a password matching the dummy hash must still fail.
    return known && match;
}

QString UsersFile::permissionWarning() const
{
    const QFileInfo info(m_path);
    if (!info.exists())
        return QString();
    // Execute bits do not count: mode 0640 warns, 0600 and 0711 do not.
    const auto others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (info.permissions() & others)
        return Tr::tr("the users file %1 can be read or changed by others than its owner "
                      "(chmod 600 %1)")
            .arg(m_path);
    return QString();
}

}  // namespace web
