// bench_collect: the collect service's commit latency and idle CPU.
//
// Latency: the handheld (over a pseudo-terminal pair) sends 255-record frames;
// for each, the time from the frame's last byte written to the moment its
// rows are committed, and the part of it after the port delivered the chunk
// (the port ends a chunk only after 100 ms without a byte, which the first
// figure includes). The 3000 ms pause before "done" comes after the commit and
// is left out. SQLite on a scratch file on disk holding 100,000 readings;
// PostgreSQL when VELMORA_BENCH_PG_URI names an empty database (its tables are
// made and dropped).
//
// Idle CPU: velmora-collect serving a port on which nothing arrives, over 5 s.
#include "AdoConnection.h"
#include "CollectService.h"
#include "Demo.h"
#include "Handheld.h"
#include "Pty.h"
#include "Schema.h"
#include "TComm.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using download::testing::Pty;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* engine, std::vector<double> total, std::vector<double> own)
{
    std::sort(total.begin(), total.end());
    std::sort(own.begin(), own.end());
    const auto pct = [](const std::vector<double>& v, double p) { return v[std::size_t(p * double(v.size() - 1))]; };
    std::printf("%-10s 255-record frame, last byte -> committed: median %7.1f ms, p90 %7.1f ms\n", engine,
                pct(total, 0.5), pct(total, 0.9));
    std::printf("%-10s 255-record frame, chunk delivered -> committed: median %7.2f ms, p90 %7.2f ms, max %7.2f ms\n",
                engine, pct(own, 0.5), pct(own, 0.9), own.back());
}

void latency(const char* engine, const QString& target, int frames)
{
    storage::TADOConnection connection;
    connection.setConnectionString(storage::buildConnectionString(target));
    connection.Open();
    download::TComm comm;
    Clock::time_point delivered{};
    Clock::time_point committed{};
    collect::CollectService service(connection, comm,
                                    collect::CollectServiceHooks{
                                        [&](const std::string& line) {
                                            if (line.rfind("接收", 0) == 0 && line.rfind("接收到", 0) != 0)
                                                delivered = Clock::now();
                                            else if (line.rfind("已保存", 0) == 0)
                                                committed = Clock::now();
                                        },
                                        [](unsigned) {},  // the specified pauses are not measured
                                        {},
                                    });
    Pty pty;
    service.open(pty.slaveName);
    std::vector<double> total;
    std::vector<double> own;
    auto records = download::handheld::sampleRecords(255);
    for (int i = 0; i < frames; ++i) {
        for (auto& r : records)
            r.DischargeCount = static_cast<uint16_t>(r.DischargeCount + 1);  // a new frame each time
        const auto frame = download::buildDataFrame(records);
        std::atomic<bool> finished{false};
        Clock::time_point lastByte{};
        download::handheld::Outcome outcome;
        std::thread handheld([&] {
            download::handheld::Options o;
            o.runTimeoutMs = 3000;
            o.doneTimeoutMs = 3000;
            // Noted just before the frame is written; a pseudo-terminal takes
            // its 2047 bytes in microseconds.
            o.note = [&](const std::string& line) {
                if (line.rfind("received 'run'", 0) == 0)
                    lastByte = Clock::now();
            };
            outcome = download::handheld::playExchange(pty.master, frame, o);
            finished = true;
        });
        while (!finished) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
        handheld.join();
        if (!outcome.ok) {
            std::fprintf(stderr, "bench_collect: %s\n", outcome.message.c_str());
            return;
        }
        total.push_back(ms(committed - lastByte));
        own.push_back(ms(committed - delivered));
        QCoreApplication::processEvents();
    }
    comm.StopComm();
    report(engine, total, own);
}

double cpuSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15)
            stime = std::stoull(f);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void idleCpu(const QString& database)
{
    Pty pty;
    QProcess p;
    p.start(QStringLiteral(VELMORA_COLLECT),
            {QStringLiteral("--port"), pty.slaveName, QStringLiteral("--database"), database});
    QString err;
    QElapsedTimer started;
    started.start();
    while (!err.contains(QStringLiteral("serving")) && p.state() != QProcess::NotRunning && started.elapsed() < 10000) {
        p.waitForReadyRead(50);  // stdout stays quiet until the handheld speaks
        err += QString::fromUtf8(p.readAllStandardError());
    }
    if (!err.contains(QStringLiteral("serving"))) {
        std::fprintf(stderr, "bench_collect: the collect service did not start: %s\n", err.toUtf8().constData());
        return;
    }
    const double before = cpuSeconds(p.processId());
    QElapsedTimer t;
    t.start();
    QThread::msleep(5000);
    const double used = cpuSeconds(p.processId()) - before;
    const double wall = double(t.elapsed()) / 1000.0;
    p.terminate();
    p.waitForFinished(3000);
    std::printf("idle       velmora-collect waiting for the handheld: %.2f s CPU in %.1f s (%.2f %%)\n", used, wall,
                100.0 * used / wall);
}

// The demo of 100,000 readings in our schema, at target.
void makeDemo(const QString& target, bool create)
{
    const QString name = QStringLiteral("bench_make");
    {
        QSqlDatabase db = storage::openToolDatabase(target, name, create);
        storage::createSchema(db, storage::SchemaPart::TablesAndView);
        demo::DemoOptions demo;
        demo.readings = 100000;
        demo::fillDemo(db, demo);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-collect-XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("collect.db"));
    makeDemo(file, true);
    latency("SQLite", file, 30);

    const QString pg = qEnvironmentVariable("VELMORA_BENCH_PG_URI");
    if (!pg.isEmpty()) {
        makeDemo(pg, false);
        latency("PostgreSQL", pg, 30);
        QSqlDatabase db = storage::openToolDatabase(pg, QStringLiteral("bench_drop_pg"), false);
        QSqlQuery q(db);
        for (const char* s : {"drop view v_charge_info", "drop table tab_charge", "drop table tab_id_name",
                              "drop table tab_line_info", "drop table tab_cust_info"})
            q.exec(QString::fromLatin1(s));
        db.close();
    } else {
        std::printf("PostgreSQL skipped: set VELMORA_BENCH_PG_URI to an empty database\n");
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_drop_pg"));
    idleCpu(file);
    return 0;
}
