/*
 * Issues and checks session tokens, and works out how long a login must wait after wrong
 * passwords. Sessions and Throttle share one pattern: read the clock, take the object's mutex,
 * then find, update or drop an entry of a hash table that carries the time it was last touched.
 * Stale entries are dealt with on access or when a table is full, not by a timer. A login asks
 * waitMs first and then reports its outcome through failed or succeeded.
 */
#include "Sessions.h"

#include <chrono>
#include <sodium.h>
#include <stdexcept>

namespace web {
namespace {

// An unkeyed BLAKE2b hash. The same token has to give the same table key each time, so no salt is
// mixed in.
QByteArray tokenHash(const QByteArray& token)
{
    QByteArray out(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()),
                       reinterpret_cast<const unsigned char*>(token.constData()),
                       static_cast<unsigned long long>(token.size()), nullptr, 0);
    return out;
}

// Drops the entry least recently touched.
template<typename Table, typename Touched>
void dropOldest(Table& table, Touched touched)
{
    // Scans the whole table, which is affordable because callers do it only when a table is full.
    // An empty table is left as it is.
    auto oldest = table.begin();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (touched(*it) < touched(*oldest))
            oldest = it;
    if (oldest != table.end())
        table.erase(oldest);
}

}  // namespace

NowMs steadyNow()
{
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
}

Sessions::Sessions(SessionSettings settings, NowMs now) : m_settings(settings), m_now(std::move(now))
{
    // A positive result means the library was already set up, so only a negative one is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

QByteArray Sessions::start(const QString& user)
{
    QByteArray raw(32, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    // 32 bytes become 43 characters without padding, well within the 128 that user() accepts.
    const QByteArray token = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    sodium_memzero(raw.data(), size_t(raw.size()));
    const qint64 now = m_now();
    std::lock_guard lock(m_mutex);
    // Expired sessions go first, in one pass; live ones are dropped only if that made no room.
    // Testing with >= leaves at most maxSessions after the insert.
    if (m_byHash.size() >= m_settings.maxSessions) {
        m_byHash.removeIf([&](const auto& it) { return now - it.value().lastUsed >= m_settings.idleMs; });
        while (m_byHash.size() >= m_settings.maxSessions)
            dropOldest(m_byHash, [](const Entry& e) { return e.lastUsed; });
    }
    m_byHash.insert(tokenHash(token), {user, now});
    return token;
}

QString Sessions::user(const QByteArray& token)
{
    if (token.isEmpty() || token.size() > 128)
        return QString();
    const QByteArray key = tokenHash(token);
    const qint64 now = m_now();
    std::lock_guard lock(m_mutex);
    const auto it = m_byHash.find(key);
    if (it == m_byHash.end())
        return QString();
    if (now - it->lastUsed >= m_settings.idleMs) {
        m_byHash.erase(it);
        return QString();
    }
    it->lastUsed = now;
    return it->user;
}

void Sessions::end(const QByteArray& token)
{
    if (token.isEmpty())
        return;
    const QByteArray key = tokenHash(token);
    std::lock_guard lock(m_mutex);
    m_byHash.remove(key);
}

int Sessions::size() const
{
    std::lock_guard lock(m_mutex);
    return int(m_byHash.size());
}

Throttle::Throttle(ThrottleSettings settings, NowMs now) : m_settings(settings), m_now(std::move(now)) { }

qint64 Throttle::waitOf(const Table& table, const QString& key, qint64 now) const
{
    const auto it = table.constFind(key);
    if (it == table.cend() || now - it->last >= m_settings.forgetMs)
        return 0;
    const int f = it->failures;
    if (f < m_settings.freeFailures)
        return 0;
    qint64 delay = m_settings.lockMs;
    if (f < m_settings.lockFailures) {
        // With the defaults, 3 failures wait 1000 << 0 = 1 s, 4 wait 2 s, 9 wait 64 s, and 10
        // reach lockFailures and wait 15 minutes. The cap of 30 bounds the shift when lockFailures
        // is set high.
        const int doublings = std::min(f - m_settings.freeFailures, 30);
        delay = std::min(m_settings.lockMs, m_settings.firstDelayMs << doublings);
    }
    return std::max<qint64>(0, it->last + delay - now);
}

void Throttle::count(Table& table, const QString& key, qint64 now)
{
    auto it = table.find(key);
    if (it == table.end()) {
        if (table.size() >= m_settings.maxEntries) {
            table.removeIf([&](const auto& e) { return now - e.value().last >= m_settings.forgetMs; });
            while (table.size() >= m_settings.maxEntries)
                dropOldest(table, [](const Entry& e) { return e.last; });
        }
        it = table.insert(key, Entry{});
    } else if (now - it->last >= m_settings.forgetMs) {
        // The increment below then makes this failure the first of a new count.
        it->failures = 0;
    }
    ++it->failures;
    it->last = now;
}

qint64 Throttle::waitMs(const QString& name, const QString& address)
{
    const qint64 now = m_now();
    std::lock_guard lock(m_mutex);
    return std::max(waitOf(m_names, name, now), waitOf(m_addresses, address, now));
}

void Throttle::failed(const QString& name, const QString& address)
{
    const qint64 now = m_now();
    std::lock_guard lock(m_mutex);
    count(m_names, name, now);
    count(m_addresses, address, now);
}

void Throttle::succeeded(const QString& name, const QString& address)
{
    (void)address;  // one right password does not clear what else came from there
    std::lock_guard lock(m_mutex);
    m_names.remove(name);
}

int Throttle::size() const
{
    std::lock_guard lock(m_mutex);
    return int(m_names.size() + m_addresses.size());
}

}  // namespace web
