// Who is signed in, and who guessed wrong too often. A session is a random
// token in a cookie; the server keeps only a hash of it, so its memory shows
// no token. Both tables are bounded: many names or addresses cannot grow them
// without end.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>

namespace web {

// Milliseconds on a steady clock; tests pass their own.
using NowMs = std::function<qint64()>;
NowMs steadyNow();

struct SessionSettings {
    qint64 idleMs = 24LL * 3600 * 1000;  // a session unused this long ends
    int maxSessions = 20000;  // beyond: the longest unused ends
};

class Sessions {
public:
    explicit Sessions(SessionSettings settings = {}, NowMs now = steadyNow());

    // A new session of the user: its token (32 random bytes, base64url).
    QByteArray start(const QString& user);
    // The user of a live session, and it counts as used now; empty for a
    // token that is unknown, ended or expired.
    QString user(const QByteArray& token);
    void end(const QByteArray& token);
    int size() const;

private:
    struct Entry {
        QString user;
        qint64 lastUsed;
    };
    SessionSettings m_settings;
    NowMs m_now;
    mutable std::mutex m_mutex;
    QHash<QByteArray, Entry> m_byHash;  // keyed by the token's hash
};

struct ThrottleSettings {
    int freeFailures = 3;  // wrong passwords that cost nothing
    qint64 firstDelayMs = 1000;  // then a wait, doubled at each failure
    int lockFailures = 10;  // after this many: refused for lockMs
    qint64 lockMs = 15LL * 60 * 1000;
    qint64 forgetMs = 15LL * 60 * 1000;  // a quiet name or address starts afresh
    int maxEntries = 10000;  // per table
};

// Wrong passwords counted per name and per client address.
class Throttle {
public:
    explicit Throttle(ThrottleSettings settings = {}, NowMs now = steadyNow());

    // How long before a login of this name from this address may be tried;
    // 0: now.
    qint64 waitMs(const QString& name, const QString& address);
    void failed(const QString& name, const QString& address);
    // A right password clears the name's count (not the address's: one
    // known password must not reset the guessing of others from there).
    void succeeded(const QString& name, const QString& address);
    int size() const;  // entries of both tables

private:
    struct Entry {
        int failures = 0;
        qint64 last = 0;
    };
    using Table = QHash<QString, Entry>;
    qint64 waitOf(const Table& table, const QString& key, qint64 now) const;
    void count(Table& table, const QString& key, qint64 now);

    ThrottleSettings m_settings;
    NowMs m_now;
    mutable std::mutex m_mutex;
    Table m_names;
    Table m_addresses;
};

}  // namespace web
