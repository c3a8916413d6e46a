/*
 * Runs the web view's handler behind libmicrohttpd. Each request gets an Exchange that gathers
 * headers and body over several library calls; when the body is complete the handler runs, and its
 * answer is sent and logged. If the handler returns nothing, the connection is suspended until the
 * wake, and then the handler runs again with the same request. Hold records, shared between the
 * exchange and its wake under one mutex, settle the races between suspending, waking, completion
 * and shutdown. Stopping resumes what is held before the library is shut down.
 */
#include "HttpServer.h"

#include <QDateTime>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// What a wake and the server share about one request: whether its
// connection is held, and whether a wake came before it was.
struct Hold {
    // Valid until finished is set; after that the library may have freed the connection.
    MHD_Connection* connection = nullptr;
    // True from the suspension until a wake or stop() resumes the connection, so it is resumed
    // once.
    bool suspended = false;
    // Remembers a wake that found nothing to resume; run() consumes it by calling the handler
    // again.
    bool woken = false;
    bool finished = false;
};

// One request in progress, from its headers to its answer.
struct Exchange {
    Request request;
    // Counts body bytes of any method, including those that are not kept.
    std::size_t bodySeen = 0;
    // Once an answer has been handed over, further calls for this request do nothing more.
    bool answered = false;
    Clock::time_point start = Clock::now();
    // Shared, because copies of the wake may outlive the exchange.
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    Wake wake;
};

QString addressText(const sockaddr* a)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!a)
        return QStringLiteral("?");
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            return QString::fromLatin1(text);
    } else if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
            return QString::fromLatin1(text);
    }
    return QStringLiteral("?");
}

// A path as one word of the log: no control character can start a line.
QString loggedPath(const QString& path)
{
    // Also used for the user's name. Spaces are replaced too, since they separate the fields of a
    // line: "/a b" is logged as "/a?b".
    QString out = path.left(200);
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace())
            c = u'?';
    return out;
}

// Lower-cases the name because Request::header() compares exactly. Returning MHD_YES asks for the
// next header.
MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    static_cast<Request*>(cls)->headers.append({QByteArray(key).toLower(), QByteArray(value ? value : "")});
    return MHD_YES;
}

MHD_Result collectQuery(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    // A parameter without '=' arrives with a null value and is kept with an empty one, so
    // hasQuery() still finds it.
    static_cast<Request*>(cls)->query.append({QString::fromUtf8(key), value ? QString::fromUtf8(value) : QString()});
    return MHD_YES;
}

// Whatever is not listed falls back to 'none', so scripts do not run, and inline styles are
// refused along with them; styling has to come from the style sheet.
const QByteArray kPolicy = "default-src 'none'; style-src 'self'; img-src 'self' data:; form-action 'self'; "
                           "frame-ancestors 'none'; base-uri 'none'";

bool hasHeader(const Response& r, const QByteArray& name)
{
    for (const auto& h : r.headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

Response plain(int status, const QByteArray& text)
{
    Response r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text + '\n';
    return r;
}

// The requests held until their wake; mutex guards every Hold as well.
struct Holds {
    std::mutex mutex;
    // The suspended requests, which stop() has to resume.
    std::set<std::shared_ptr<Hold>> held;
    // Set once by stop() and not reset; from then on run() answers 503 without calling the
    // handler.
    bool stopping = false;
};

}  // namespace

struct HttpServer::State {
    ServerSettings settings;
    Handler handler;
    MHD_Daemon* daemon = nullptr;
    std::uint16_t port = 0;
    // Atomic because the library's pool threads number requests at the same time.
    std::atomic<quint64> nextId{0};

    // Shared with every wake, which may come after the server is gone.
    std::shared_ptr<Holds> holds = std::make_shared<Holds>();

    std::mutex logMutex;
    QString lastError;  // the library's last complaint, for a failed start

    void log(const QString& line)
    {
        // A log function from the settings is called without a lock and from several threads, so
        // it has to do its own locking.
        if (settings.log) {
            settings.log(line);
            return;
        }
        // The line and its end go out in one write under the mutex, so lines from different
        // threads do not mix.
        const QByteArray bytes = line.toUtf8() + '\n';
        std::lock_guard lock(logMutex);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }

    MHD_Result send(MHD_Connection* c, Exchange& ex, Response r)
    {
        ex.answered = true;
        MHD_Response* out =
            MHD_create_response_from_buffer(size_t(r.body.size()), r.body.data(), MHD_RESPMEM_MUST_COPY);
        if (!out)
            return MHD_NO;
        auto add = [&](const QByteArray& name, const QByteArray& value) {
            // The library refuses a header with a line break in it.
            (void)MHD_add_response_header(out, name.constData(), value.constData());
        };
        add("Content-Type", r.contentType);
        add("Content-Security-Policy", kPolicy);
        add("X-Content-Type-Options", "nosniff");
        add("Referrer-Policy", "same-origin");
        // Pages show a signed-in user's data, so they are kept out of caches unless the handler
        // says otherwise.
        if (!hasHeader(r, "Cache-Control"))
            add("Cache-Control", "no-store");
        if (ex.request.https)
            add("Strict-Transport-Security", "max-age=31536000");
        // These are added, not replaced: a Content-Type placed here would be sent besides the one
        // above, so handlers set contentType instead.
        for (const auto& [name, value] : r.headers)
            add(name, value);
        const MHD_Result queued = MHD_queue_response(c, unsigned(r.status), out);
        // Drops this function's own reference; a queued response keeps another until it has been
        // sent.
        MHD_destroy_response(out);

        // Measured from the first call for the request, so it includes the upload and any time
        // spent waiting for a wake.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ex.start).count();
        log(QStringLiteral("%1 %2 %3 %4 %5 %6ms %7")
                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), ex.request.clientAddress,
                     QString::fromLatin1(ex.request.method), loggedPath(ex.request.path))
                .arg(r.status)
                .arg(ms)
                .arg(r.user.isEmpty() ? QStringLiteral("-") : loggedPath(r.user)));
        return queued;
    }

    // Runs the handler until it answers, or holds the connection until the
    // wake when it does not.
    MHD_Result run(MHD_Connection* c, Exchange& ex)
    {
        for (;;) {
            std::optional<Response> r;
            {
                // The lock is released before the handler runs, because a wake called from inside
                // the handler takes the same mutex and would deadlock.
                std::lock_guard lock(holds->mutex);
                if (holds->stopping)
                    r = plain(503, "stopping");
            }
            if (!r) {
                try {
                    r = handler(ex.request, ex.wake);
                } catch (...) {
                    r = plain(500, "internal error");
                }
            }
            if (r)
                return send(c, ex, std::move(*r));
            // Looking at woken and suspending form one step under the mutex. A wake comes either
            // before it and sets woken, or after it and finds the connection suspended; without
            // the lock it could fall in between and the request would hang.
            std::lock_guard lock(holds->mutex);
            if (holds->stopping || ex.hold->woken) {
                // Cleared so that the next round waits for a wake of its own.
                ex.hold->woken = false;
                continue;
            }
            ex.hold->suspended = true;
            holds->held.insert(ex.hold);
            MHD_suspend_connection(c);
            // No answer is queued yet. After the resume the library calls onRequest() again
            // without upload data, which leads back here.
            return MHD_YES;
        }
    }

    MHD_Result begin(MHD_Connection* c, const char* url, const char* method, Exchange& ex)
    {
        Request& q = ex.request;
        // Numbers start at 1 and stay with the exchange, so a handler can recognise its request
        // after a wake.
        q.id = ++nextId;
        q.method = QByteArray(method);
        q.path = QString::fromUtf8(url);
        q.https = !settings.certificate.isEmpty();
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        q.clientAddress = addressText(info ? info->client_addr : nullptr);
        MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &q);
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collectQuery, &q);

        auto hold = ex.hold;
        hold->connection = c;
        // Captures the shared records and not this object or the exchange, since both may be gone
        // when the wake is called.
        ex.wake = [holds = holds, hold] {
            std::lock_guard lock(holds->mutex);
            // The connection pointer is no longer valid after completion, so a late wake has to
            // stop here.
            if (hold->finished)
                return;
            if (hold->suspended) {
                hold->suspended = false;
                holds->held.erase(hold);
                MHD_resume_connection(hold->connection);
            } else {
                // Not held, or already resumed: the wake is noted and costs at most one more run
                // of the handler.
                hold->woken = true;
            }
        };

        if (q.method != "GET" && q.method != "HEAD" && q.method != "POST") {
            Response r = plain(405, "method not allowed");
            r.headers.append({QByteArray("Allow"), QByteArray("GET, HEAD, POST")});
            return send(c, ex, r);
        }
        const QByteArray length = q.header("content-length");
        bool ok = false;
        // The number is parsed before ok is read, so the order of the two tests matters. A length
        // that is no number is refused too; a missing one passes here and is bounded by bodySeen
        // as the data arrives.
        if (!length.isEmpty() && (length.toULongLong(&ok) > settings.limits.maxBody || !ok))
            return send(c, ex, plain(413, "request body too large"));
        return MHD_YES;
    }

    MHD_Result onRequest(MHD_Connection* c, const char* url, const char* method, const char* upload,
                         std::size_t* uploadSize, void** context)
    {
        auto* ex = static_cast<Exchange*>(*context);
        // The library calls this several times per request: first with an empty context and just
        // the headers, then for each piece of body, and finally with a size of zero.
        if (!ex) {
            ex = new Exchange;
            *context = ex;
            return begin(c, url, method, *ex);
        }
        if (*uploadSize != 0) {
            // Zero reports the piece as consumed; otherwise the library would offer the same bytes
            // again.
            const std::size_t n = *uploadSize;
            *uploadSize = 0;
            if (ex->answered)
                return MHD_YES;
            ex->bodySeen += n;
            if (ex->bodySeen > settings.limits.maxBody) {
                ex->request.body.clear();
                ex->request.body.squeeze();
                return send(c, *ex, plain(413, "request body too large"));
            }
            // Bodies of other methods count towards the limit but are dropped.
            if (ex->request.method == "POST")
                ex->request.body.append(upload, qsizetype(n));
            return MHD_YES;
        }
        if (ex->answered)
            return MHD_YES;
        return run(c, *ex);
    }

    void onCompleted(void** context)
    {
        auto* ex = static_cast<Exchange*>(*context);
        // The connection may end before a request got as far as onRequest(), and then there is
        // nothing to release.
        if (!ex)
            return;
        {
            std::lock_guard lock(holds->mutex);
            // Set under the mutex before the exchange is deleted, so a wake either resumes the
            // connection earlier or sees that it is gone.
            ex->hold->finished = true;
            holds->held.erase(ex->hold);
        }
        // A login's body holds a password.
        if (!ex->request.body.isEmpty())
            sodium_memzero(ex->request.body.data(), size_t(ex->request.body.size()));
        delete ex;
        *context = nullptr;
    }
};

namespace {

// The library takes plain functions, so cls carries the State pointer given at the start and the
// call is passed on to the member.
MHD_Result accessHandler(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                         const char* upload, size_t* uploadSize, void** context)
{
    return static_cast<HttpServer::State*>(cls)->onRequest(c, url, method, upload, uploadSize, context);
}

void completed(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode)
{
    static_cast<HttpServer::State*>(cls)->onCompleted(context);
}

void libraryLog(void* cls, const char* format, va_list ap)
{
    char text[512];
    // Messages longer than the buffer are cut, not overrun.
    std::vsnprintf(text, sizeof text, format, ap);
    auto* s = static_cast<HttpServer::State*>(cls);
    std::lock_guard lock(s->logMutex);
    s->lastError = QString::fromLocal8Bit(text).trimmed();
}

}  // namespace

// Raises the soft limit to the hard one, which needs no privilege, and returns the limit then in
// force. If it cannot be read, 1024 is assumed; larger or unlimited values are reported as
// 1000000.
unsigned raiseOpenFileLimit()
{
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0)
        return 1024;
    if (l.rlim_cur < l.rlim_max) {
        rlimit raised = l;
        raised.rlim_cur = l.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            l = raised;
    }
    return l.rlim_cur > 1000000 ? 1000000u : unsigned(l.rlim_cur);
}

QString hostForUrl(const QString& address)
{
    // A colon occurs in IPv6 addresses but not in IPv4 ones, and in a URL it would be taken for
    // the start of the port.
    return address.contains(u':') ? QStringLiteral("[%1]").arg(address) : address;
}

// Splits at the last colon: "[::1]:8080" gives the host ::1 and the port 8080. Host names are not
// looked up. The settings are written after the last check, so they are unchanged when this
// throws.
void parseListen(const QString& text, ServerSettings& settings)
{
    const qsizetype colon = text.lastIndexOf(u':');
    // Covers both a missing colon and an empty host such as ":8080".
    if (colon <= 0)
        throw EServerError(Tr::tr("--listen takes ADDR:PORT (127.0.0.1:8080, [::1]:8080), not \"%1\"").arg(text));
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        throw EServerError(Tr::tr("--listen: an IPv6 address goes in brackets ([::1]:8080), not \"%1\"").arg(text));
    in6_addr a6{};
    in_addr a4{};
    const QByteArray h = host.toLatin1();
    if (inet_pton(AF_INET, h.constData(), &a4) != 1 && inet_pton(AF_INET6, h.constData(), &a6) != 1)
        throw EServerError(Tr::tr("--listen: \"%1\" is not an IPv4 or IPv6 address").arg(host));
    bool ok = false;
    const QString portText = text.mid(colon + 1);
    const uint port = portText.toUInt(&ok);
    // toUInt() accepts a leading plus, hence the separate test. Port 0 is allowed and lets the
    // system choose.
    if (!ok || port > 65535 || portText.startsWith(u'+'))
        throw EServerError(Tr::tr("--listen: \"%1\" is not a port (0 to 65535)").arg(portText));
    settings.address = host;
    settings.port = std::uint16_t(port);
}

HttpServer::HttpServer(const ServerSettings& settings, Handler handler) : m(std::make_unique<State>())
{
    // The daemon gets pointers into this copy's certificate and key, and the State pointer itself,
    // so both live on the heap with the server.
    m->settings = settings;
    m->handler = std::move(handler);
    const ServerLimits& limits = settings.limits;

    sockaddr_storage where{};
    const QByteArray host = settings.address.toLatin1();
    // Without MHD_ALLOW_SUSPEND_RESUME the library does not let run() suspend a connection.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    auto* in4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (inet_pton(AF_INET, host.constData(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(settings.port);
    } else if (inet_pton(AF_INET6, host.constData(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(settings.port);
        flags |= MHD_USE_IPv6;
    } else {
        throw EServerError(Tr::tr("\"%1\" is not an IPv4 or IPv6 address").arg(settings.address));
    }
    // Either one asks for TLS, so a certificate without a key does not quietly end in plain HTTP.
    const bool tls = !settings.certificate.isEmpty() || !settings.key.isEmpty();
    if (tls)
        flags |= MHD_USE_TLS;

    const unsigned files = raiseOpenFileLimit();
    unsigned total = limits.maxConnections;
    // By default the connections take what the file limit allows, less a reserve: 1024 files give
    // 960 connections, 200 give 100.
    if (total == 0)
        total = files > 256 ? files - 64 : files / 2;
    const unsigned perAddress = std::min(limits.perAddress, total);

    // The library reads the array up to the first MHD_OPTION_END. Without TLS the certificate's
    // entry becomes that end, so the key after it is not looked at.
    MHD_OptionItem options[] = {
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&libraryLog), m.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&completed), m.get()},
        {MHD_OPTION_SOCK_ADDR, 0, &where},
        {MHD_OPTION_THREAD_POOL_SIZE, intptr_t(std::max(1u, limits.threads)), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(limits.connectionMemory), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(limits.idleSeconds), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(total), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, intptr_t(perAddress), nullptr},
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 511, nullptr},
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(m->settings.certificate.constData())},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m->settings.key.constData())},
        {MHD_OPTION_END, 0, nullptr},
    };
    m->daemon = MHD_start_daemon(flags, settings.port, nullptr, nullptr, &accessHandler, m.get(), MHD_OPTION_ARRAY,
                                 options, MHD_OPTION_END);
    if (!m->daemon) {
        // The lock is needed because libraryLog() writes lastError.
        std::lock_guard lock(m->logMutex);
        const QString where = hostForUrl(settings.address) + u':' + QString::number(settings.port);
        throw EServerError(m->lastError.isEmpty() ? Tr::tr("cannot listen on %1").arg(where)
                                                  : Tr::tr("cannot listen on %1: %2").arg(where, m->lastError));
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m->daemon, MHD_DAEMON_INFO_LISTEN_FD);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // Asks the socket for its real port, which differs from the setting when that was 0. If this
    // fails, port() stays 0.
    if (info && getsockname(info->listen_fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
        m->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

HttpServer::~HttpServer()
{
    stop();
}

std::uint16_t HttpServer::port() const
{
    return m->port;
}

void HttpServer::stop()
{
    // Makes a second call harmless, as when the destructor follows an explicit stop().
    if (!m->daemon)
        return;
    {
        // A held request runs once more and is told the server stops.
        std::lock_guard lock(m->holds->mutex);
        // Set before the connections are resumed, so their next run sees it and answers 503
        // instead of being held again.
        m->holds->stopping = true;
        // The library must not be stopped while connections are suspended. With suspended cleared,
        // a wake that comes later does not resume them a second time.
        for (const auto& hold : m->holds->held) {
            hold->suspended = false;
            MHD_resume_connection(hold->connection);
        }
        m->holds->held.clear();
    }
    // Waits for the library's threads and so runs outside the lock, which they need in run() and
    // onCompleted() to finish.
    MHD_stop_daemon(m->daemon);
    m->daemon = nullptr;
}

}  // namespace web
