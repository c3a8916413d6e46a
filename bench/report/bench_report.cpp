// velmora-report on the SQLite demo database of 20,000 devices and one
// million readings over two years (target: under 5 s and 200 MB). Each
// iteration starts the program as a user would; the counters are the
// child's peak resident memory (peak_MB) and its processor time (cpu_s),
// which stays meaningful on a machine busy with other work.
#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Runs the program; returns its exit code and stores its peak memory in MB
// and its processor time (user and system) in seconds.
int runReport(const QStringList& args, double& peakMb, double& cpuSeconds)
{
    std::vector<QByteArray> bytes;
    bytes.push_back(QByteArray(VELMORA_REPORT_EXE));
    for (const QString& a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Progress lines would mix with the benchmark's table.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            dup2(devNull, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    peakMb = double(usage.ru_maxrss) / 1024.0;
    cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Report(benchmark::State& state, const QStringList& extra)
{
    const QString db = storage::testing::demoDatabase(20000, 1000000);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("report.xlsx"));
    const QDate now = storage::testing::demoNow().date();
    const QStringList args =
        QStringList{"--from", now.addYears(-2).toString(Qt::ISODate), "--to", now.toString(Qt::ISODate), "--database",
                    db}
        + extra + QStringList{out};
    double peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        if (runReport(args, peak, cpu) != 0) {
            state.SkipWithError("velmora-report failed");
            break;
        }
        state.counters["peak_MB"] = peak;
        state.counters["cpu_s"] = cpu;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Report, every_line, QStringList{})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Report, one_line, QStringList{"--line", "110kV东城线"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
