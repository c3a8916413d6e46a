// A raw HTTP/1.1 client for the server's tests: it sends exactly the bytes a
// test gives (a half-sent request, a huge header, a chunked body) and reads
// one answer with a deadline, so a server that hangs fails the test instead
// of hanging it.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest {

struct Reply {
    int status = 0;  // 0: no answer (closed, or the deadline passed)
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;
    bool closed = false;  // the server closed the connection

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers)
            if (k == name)
                return v;
        return QByteArray();
    }
    QList<QByteArray> all(const QByteArray& name) const
    {
        QList<QByteArray> out;
        for (const auto& [k, v] : headers)
            if (k == name)
                out << v;
        return out;
    }
};

class Connection {
public:
    explicit Connection(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        const int one = 1;
        if (m_fd >= 0)
            (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Sends all of it; false when the server refused some of it or took
    // none of it for timeoutMs.
    bool send(const QByteArray& bytes, int timeoutMs = 3000)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // One answer; a HEAD's has no body.
    Reply read(int timeoutMs = 3000, bool head = false)
    {
        Reply r;
        QElapsedTimer t;
        t.start();
        qsizetype end = -1;
        while ((end = m_buffer.indexOf("\r\n\r\n")) < 0)
            if (!fill(timeoutMs - int(t.elapsed()), r))
                return r;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }
        const qsizetype length = head ? 0 : r.header("content-length").toLongLong();
        while (m_buffer.size() < length)
            if (!fill(timeoutMs - int(t.elapsed()), r))
                return r;
        r.body = m_buffer.left(length);
        m_buffer.remove(0, length);
        r.status = first.value(1).toInt();
        return r;
    }

    // Whether the server closes the connection within the time.
    bool closedWithin(int timeoutMs)
    {
        Reply r;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs)
            if (!fill(timeoutMs - int(t.elapsed()), r))
                return r.closed;
        return false;
    }

    int fd() const { return m_fd; }
    // What has come and is not read as an answer yet.
    qsizetype buffered() const { return m_buffer.size(); }

private:
    bool fill(int timeoutMs, Reply& r)
    {
        if (timeoutMs <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            r.closed = true;
            return false;
        }
        m_buffer.append(chunk, n);
        return true;
    }

    int m_fd = -1;
    QByteArray m_buffer;
};

// One request on a connection of its own.
inline Reply exchange(quint16 port, const QByteArray& request, int timeoutMs = 3000)
{
    Connection c(port);
    if (!c.send(request))
        return c.read(timeoutMs);
    return c.read(timeoutMs, request.startsWith("HEAD "));
}

}  // namespace webtest
