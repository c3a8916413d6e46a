// A program run by a benchmark as a user starts it, and what it cost: its
// exit code, the wall time, the processor time (user and system, the children
// it waited for included) and its peak resident memory. Its standard output
// and error go to /dev/null: progress lines would mix with the benchmark's
// table.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QStringList>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace bench {

struct ChildUsage {
    int code = -1;  // -1: it did not end by itself
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMb = 0;
};

// command: the program's path, then its arguments.
inline ChildUsage runChild(const QStringList& command)
{
    std::vector<QByteArray> bytes;
    for (const QString& a : command)
        bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ChildUsage u;
    u.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    u.peakMb = double(usage.ru_maxrss) / 1024.0;
    u.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    u.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return u;
}

}  // namespace bench
