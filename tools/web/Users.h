// The web view's users: a file of "name:hash" lines, the hash libsodium's
// crypto_pwhash_str (argon2id, the interactive limits: 64 MiB and a fraction
// of a second each). Nothing else is stored: no password, no built-in user.
// The server re-reads the file when it changed, so a user added or removed
// from the command line counts at the next login.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <mutex>
#include <stdexcept>

namespace web {

// A users file cannot be read or written, or a name is not one: what() is
// a line for the user.
class EUsersError : public std::runtime_error {
public:
    enum class Kind {
        BadName,  // not a name (see checkName)
        Unreadable,  // the file cannot be read, or a line of it is not "name:hash"
        Unwritable,  // the file cannot be written
        UnknownUser,  // remove: no user of that name
        Busy,  // verify: too many verifications at once
    };
    EUsersError(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), m_kind(kind) { }
    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

// Empty when `name` can be a user's name (1 to 64 characters, none of them
// ':', a space or a control character); else why not.
QString checkName(const QString& name);

// The hash of a password (argon2id, a random salt of its own). Throws
// std::runtime_error when the memory cannot be had.
QByteArray hashPassword(const QByteArray& password);

class UsersFile {
public:
    explicit UsersFile(QString path);

    QString path() const { return m_path; }

    // Adds the user, or gives an existing one the new password; true when
    // the user is new. The file is written whole through a temporary file,
    // mode 0600. Throws EUsersError (BadName, Unreadable, Unwritable).
    bool add(const QString& name, const QByteArray& password);
    // Throws EUsersError (BadName, UnknownUser, Unreadable, Unwritable).
    void remove(const QString& name);

    // Whether name and password go together. Takes about as long for a name
    // that is not there (a dummy hash is checked instead). Re-reads the
    // file first when it was replaced or its time or size changed; a file that went missing
    // or bad holds no user until it is right again. At most two checks run
    // at once (each takes 64 MiB); another waits up to waitMs, then throws
    // EUsersError(Busy).
    bool verify(const QString& name, const QByteArray& password, int waitMs = 3000);

    // The number of users, read afresh. Throws EUsersError(Unreadable),
    // also for a file that does not exist.
    int count();

    // Empty, or a warning when the file can be read by others than its owner.
    QString permissionWarning() const;

private:
    QHash<QString, QByteArray> read() const;  // throws EUsersError
    void reloadIfChanged();

    QString m_path;
    std::mutex m_mutex;  // guards what follows
    QHash<QString, QByteArray> m_users;
    QByteArray m_stamp;  // inode, size and time of the file last read
    bool m_loaded = false;
};

}  // namespace web
