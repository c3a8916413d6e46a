// Test support: a pseudo-terminal pair for the port layer, without hardware.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <cstddef>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace download::testing {

// A pseudo-terminal pair; the master is the handheld's end.
struct Pty {
    int master = -1;
    int slave = -1;
    QString slaveName;

    Pty()
    {
        char name[256] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, name, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        slaveName = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        closeSlave();
        closeMaster();
    }
    // Once the port layer has its own descriptor the test lets go of the slave.
    void closeSlave()
    {
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void write(const std::string& bytes) const
    {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + off, bytes.size() - off);
            if (n > 0)
                off += static_cast<std::size_t>(n);
        }
    }
    // Reads what arrives within the time given, serving the event loop meanwhile.
    std::string read(std::size_t want, int timeoutMs) const
    {
        std::string got;
        QElapsedTimer t;
        t.start();
        while (got.size() < want && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd f{master, POLLIN, 0};
            if (::poll(&f, 1, 5) > 0) {
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
};

// Serves the event loop until done() holds or the time runs out.
template <typename Pred> bool spinUntil(Pred done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace download::testing
