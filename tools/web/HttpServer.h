// The web view's HTTP server over libmicrohttpd: a few threads polling with
// epoll, so idle, slow and half-sent connections cost a socket and a little
// memory but never a thread; every limit a client could push against is set
// here and named. A Handler that returns nothing has its connection held
// (suspended) until its wake is called, then runs again on the same request.
#pragma once

#include "Http.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace web {

// The server cannot start (address taken, bad certificate, ...): what() is a
// line for the user.
class EServerError : public std::runtime_error {
public:
    explicit EServerError(const QString& text) : std::runtime_error(text.toStdString()) { }
    QString message() const { return QString::fromUtf8(what()); }
};

struct ServerLimits {
    // Memory for one connection's request line, headers and read buffer: a
    // request whose headers do not fit is refused (431).
    std::size_t connectionMemory = 32 * 1024;
    // The largest request body, counted as it arrives (chunked too); more
    // is refused with 413 and never kept.
    std::size_t maxBody = 8 * 1024;
    // A connection that sends or reads nothing for this long is closed:
    // idle keep-alive, half-sent requests, clients that stop reading.
    unsigned idleSeconds = 30;
    // All connections at once; 0: as many as the open-file limit allows
    // (its soft limit raised to the hard one), less a margin.
    unsigned maxConnections = 0;
    // Connections from one address at once: high, since a whole office may
    // sit behind one address, yet below maxConnections.
    unsigned perAddress = 512;
    // Threads serving connections.
    unsigned threads = 4;
};

struct ServerSettings {
    QString address = QStringLiteral("127.0.0.1");  // an IPv4 or IPv6 literal
    std::uint16_t port = 8080;  // 0: any free port, see HttpServer::port()
    // PEM; both set: HTTPS, both empty: HTTP.
    QByteArray certificate;
    QByteArray key;
    ServerLimits limits;
    // Receives the access log's lines (no line break at the end); default:
    // standard error.
    std::function<void(const QString&)> log;
};

// "ADDR:PORT" as --listen takes it: "127.0.0.1:8080", "[::1]:8080",
// "0.0.0.0:0". Throws EServerError naming what is wrong.
void parseListen(const QString& text, ServerSettings& settings);

// The address as a URL's host part shows it ("[::1]" for IPv6).
QString hostForUrl(const QString& address);

class HttpServer {
public:
    // Listens at once. Every answer carries the security headers; only GET,
    // HEAD and POST reach the handler (405 otherwise). The handler may run
    // on several threads at once. Throws EServerError.
    HttpServer(const ServerSettings& settings, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port listened on (the one chosen when the settings said 0).
    std::uint16_t port() const;
    // Holds no connection suspended any more and stops listening; the
    // handler is not called after it returns. Harmless twice.
    void stop();

    struct State;

private:
    std::unique_ptr<State> m;
};

// Raises the soft limit of open files to the hard one; returns the limit
// in force.
unsigned raiseOpenFileLimit();

}  // namespace web
