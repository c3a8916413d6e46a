// A request and its answer as the web view's handlers see them, whatever
// carries them (the HTTP server, or a test calling a handler directly).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

namespace web {

// The words velmora-web prints on the console (errors, notes, --help),
// translated (cli/Translations.h); the pages and the access log are not.
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(Web)
};

struct Request {
    QByteArray method;  // "GET", "HEAD" or "POST"
    QString path;  // percent-decoded, starts with '/'
    QList<QPair<QString, QString>> query;  // decoded, in the order given
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;  // POST only; never beyond the server's limit
    QString clientAddress;  // the peer's address, from the socket
    bool https = false;
    // The server's number for this request: the same on every run of the
    // handler after a wake, different for every other request.
    quint64 id = 0;

    // The first value of a query parameter; empty when absent.
    QString queryValue(const QString& name) const
    {
        for (const auto& [k, v] : query)
            if (k == name)
                return v;
        return QString();
    }
    bool hasQuery(const QString& name) const
    {
        for (const auto& p : query)
            if (p.first == name)
                return true;
        return false;
    }
    // The first value of a header (name in lower case); empty when absent.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers)
            if (k == name)
                return v;
        return QByteArray();
    }
};

struct Response {
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    // Further headers: Location, Set-Cookie, Content-Disposition, Retry-After, ...
    QList<QPair<QByteArray, QByteArray>> headers;
    // The signed-in user who asked, for the server's access log; never sent.
    QString user;
};

// Called, from any thread, when what a handler waited for is ready.
using Wake = std::function<void()>;

// A handler answers at once, or returns nothing after arranging for `wake`
// to be called once what it needs is ready (a period's findings being
// worked out); the server then holds the connection without a worker and
// calls the handler again with the same request after the wake.
using Handler = std::function<std::optional<Response>(const Request&, const Wake&)>;

}  // namespace web
