#include "JetFrames.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace importer::frames {

namespace {

// All of `size` bytes, or false at the end or on an error.
bool readAll(int socket, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(socket, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

bool Writer::send(int socket)
{
    const char* at = m_buffer.data();
    std::size_t left = m_buffer.size();
    while (left > 0) {
        // Never a SIGPIPE: an end that is gone is an answer, not a signal.
        const ssize_t n = ::send(socket, at, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= std::size_t(n);
    }
    m_buffer.clear();
    return true;
}

int receive(int socket, QByteArray& frame)
{
    char head[5];
    if (!readAll(socket, head, sizeof head))
        return -1;
    std::uint32_t length = 0;
    std::memcpy(&length, head + 1, 4);
    if (length > kMaxFrame)
        return -2;
    frame.resize(qsizetype(length));
    if (!readAll(socket, frame.data(), length))
        return -1;
    return std::uint8_t(head[0]);
}

}  // namespace importer::frames
