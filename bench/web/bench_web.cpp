// velmora-web on the SQLite demo database of 20,000 devices and one million
// readings over two years, the whole two years asked for, as a team lead's
// browser asks:
//   first_overview  a fresh server, signed in, asks for 概览 once: the time
//                   until the whole page came (the findings worked out), its
//                   processor time, beside velmora-report on the same period
//                   run in the same iteration (target: no slower);
//   page/...        wrk at 16 connections over keep-alive, 10 s, on 概览, 异常,
//                   a 线路 and a 设备 page, over the two years and over the
//                   pages' default six months, each asked once before (cached):
//                   requests/s and the 50th and 99th percentiles of latency
//                   (targets: p99 under 50 ms, under 20 ms for a device), and
//                   the server's peak resident memory so far (VmHWM; target
//                   under 400 MB);
//   catch_up        the site in this process on a copy of the database, the
//                   two years held; 255 readings appended (one each of 255
//                   devices, as a collector's batch): from the first request
//                   that finds the held analysis stale (the watcher has seen
//                   the change and the request hands it to a worker) to the
//                   held analysis replaced, polled every millisecond
//                   (target: under 50 ms); processor time of the process
//                   over the same span; a full reading instead fails it;
//   finish          the analysis of the two years made from a tally already
//                   read (PeriodTally::finish on 20,000 devices), which every
//                   catch-up ends in.
#include "ChildUsage.h"
#include "Database.h"
#include "DemoTesting.h"
#include "ReportSource.h"
#include "Site.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const QByteArray kUser = "bench";
const QByteArray kPassword = "a bench's passphrase, long enough";

int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// One request on a connection of its own, closed after the answer; the
// answer read whole. Status 0: no connection or no answer.
Answer request(int port, const QByteArray& method, const QByteArray& target, const QByteArray& cookie,
               const QByteArray& body = QByteArray())
{
    Answer answer;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return answer;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return answer;
    }
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port);
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nConnection: close\r\n";
    if (!cookie.isEmpty())
        text += "Cookie: " + cookie + "\r\n";
    if (method == "POST")
        text += "Origin: " + origin + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n";
    text += "\r\n" + body;
    for (qsizetype sent = 0; sent < text.size();) {
        const ssize_t n = ::send(s, text.constData() + sent, size_t(text.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            close(s);
            return answer;
        }
        sent += n;
    }
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    close(s);
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (!all.startsWith("HTTP/1.") || end < 0)
        return answer;
    answer.head = all.left(end);
    answer.body = all.mid(end + 4);
    answer.status = all.mid(9, 3).toInt();
    return answer;
}

// The server, started as a user starts it, with a users file of one user.
class Server {
public:
    Server(const QString& exe, const QString& db)
    {
        users_ = dir_.filePath(QStringLiteral("web-users"));
        QProcess add;
        add.setStandardOutputFile(QProcess::nullDevice());
        add.setStandardErrorFile(QProcess::nullDevice());
        add.start(exe, {QStringLiteral("user"), QStringLiteral("add"), QString::fromLatin1(kUser),
                        QStringLiteral("--users"), users_});
        add.write(kPassword + '\n');
        add.closeWriteChannel();
        if (!add.waitForFinished(60000) || add.exitCode() != 0)
            return;
        port_ = freePort();
        const QString out = dir_.filePath(QStringLiteral("out.log"));
        process_.setStandardOutputFile(out);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(exe, {QStringLiteral("--database"), db, QStringLiteral("--users"), users_,
                             QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port_)});
        if (!process_.waitForStarted(10000))
            return;
        for (int i = 0; i < 600; ++i) {
            QFile f(out);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("listening on")) {
                listening_ = true;
                break;
            }
            if (process_.state() != QProcess::Running)
                return;
            QThread::msleep(50);
        }
    }
    ~Server()
    {
        if (process_.state() == QProcess::Running) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                process_.kill();
            process_.waitForFinished(10000);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool listening() const { return listening_; }
    int port() const { return port_; }

    // Signs in through the login form; the session cookie, empty on failure.
    QByteArray signIn() const
    {
        const Answer a = request(port_, "POST", "/login", QByteArray(),
                                 "name=" + QUrl::toPercentEncoding(QString::fromLatin1(kUser))
                                     + "&password=" + QUrl::toPercentEncoding(QString::fromLatin1(kPassword)));
        static const QRegularExpression setCookie(QStringLiteral("(?im)^set-cookie:\\s*([^;\\r\\n]+)"));
        const auto m = setCookie.match(QString::fromLatin1(a.head));
        return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
    }

    // A field of /proc/PID/status in MB (VmHWM: the peak resident memory).
    double statusMb(const QByteArray& field) const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(field + ':'))
                return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
        return 0;
    }
    // The server's processor time so far, user and system, in seconds.
    double cpuSeconds() const
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray stat = f.readAll();
        // Fields after the command's closing parenthesis; utime and stime are
        // the 14th and 15th of the line, the 12th and 13th after it.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const double ticks = double(sysconf(_SC_CLK_TCK));
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    }

private:
    QTemporaryDir dir_;
    QString users_;
    QProcess process_;
    int port_ = 0;
    bool listening_ = false;
};

QString database()
{
    return demo::testing::demoDatabase(20000, 1000000);
}

// A period up to the demo's "now": its two whole years, as bench_report,
// or the pages' default six months.
QByteArray periodQuery(int months = 24)
{
    const QDate now = demo::testing::demoNow().date();
    return "from=" + now.addMonths(-months).toString(Qt::ISODate).toLatin1() + "&to="
        + now.toString(Qt::ISODate).toLatin1();
}

void BM_FirstOverview(benchmark::State& state)
{
    const QString db = database();
    const QDate now = demo::testing::demoNow().date();
    QTemporaryDir dir;
    for (auto _ : state) {
        double firstSeconds = 0;
        double serverCpu = 0;
        {
            Server server(QStringLiteral(VELMORA_WEB_EXE), db);
            const QByteArray cookie = server.listening() ? server.signIn() : QByteArray();
            if (cookie.isEmpty()) {
                state.SkipWithError("velmora-web did not start or refused the sign-in");
                break;
            }
            const double cpuBefore = server.cpuSeconds();
            QElapsedTimer timer;
            timer.start();
            const Answer a = request(server.port(), "GET", "/overview?" + periodQuery(), cookie);
            firstSeconds = double(timer.nsecsElapsed()) / 1e9;
            serverCpu = server.cpuSeconds() - cpuBefore;
            if (a.status != 200) {
                state.SkipWithError("the first overview did not answer 200");
                break;
            }
            state.counters["peak_MB"] = server.statusMb("VmHWM");
        }
        const bench::ChildUsage report = bench::runChild(
            {QStringLiteral(VELMORA_REPORT_EXE), QStringLiteral("--from"), now.addYears(-2).toString(Qt::ISODate),
             QStringLiteral("--to"), now.toString(Qt::ISODate), QStringLiteral("--database"), db,
             dir.filePath(QStringLiteral("report.xlsx"))});
        if (report.code != 0) {
            state.SkipWithError("velmora-report failed");
            break;
        }
        state.counters["overview_s"] = firstSeconds;
        state.counters["overview_cpu_s"] = serverCpu;
        state.counters["report_s"] = report.wallSeconds;
        state.counters["report_cpu_s"] = report.cpuSeconds;
    }
}

struct Latency {
    double requestsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    QByteArray failure;  // empty when every answer was 2xx or 3xx
};

double toMs(const QString& value)
{
    static const QRegularExpression re(QStringLiteral("^([0-9.]+)(us|ms|s|m)$"));
    const auto m = re.match(value);
    if (!m.hasMatch())
        return -1;
    const double v = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    return unit == QLatin1String("us") ? v / 1000 : unit == QLatin1String("ms") ? v : unit == QLatin1String("s") ? v * 1000 : v * 60000;
}

// wrk on one address at 16 connections over keep-alive for 10 s.
Latency runWrk(int port, const QByteArray& target, const QByteArray& cookie)
{
    Latency l;
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t2"), QStringLiteral("-c16"), QStringLiteral("-d10s"),
                                      QStringLiteral("--latency"), QStringLiteral("-H"),
                                      QStringLiteral("Cookie: ") + QString::fromLatin1(cookie),
                                      QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(target)});
    if (!wrk.waitForFinished(60000) || wrk.exitCode() != 0) {
        l.failure = "wrk did not run (Debian package wrk): " + wrk.readAll();
        return l;
    }
    const QString out = QString::fromUtf8(wrk.readAll());
    static const QRegularExpression rps(QStringLiteral("Requests/sec:\\s*([0-9.]+)"));
    static const QRegularExpression p50(QStringLiteral("(?m)^\\s*50%\\s+(\\S+)"));
    static const QRegularExpression p99(QStringLiteral("(?m)^\\s*99%\\s+(\\S+)"));
    l.requestsPerSecond = rps.match(out).captured(1).toDouble();
    l.p50 = toMs(p50.match(out).captured(1));
    l.p99 = toMs(p99.match(out).captured(1));
    if (out.contains(QLatin1String("Non-2xx or 3xx responses")) || l.p99 < 0 || l.requestsPerSecond <= 0)
        l.failure = out.toUtf8();
    return l;
}

// One server for every page, signed in once: the pages after the first.
struct Shared {
    std::unique_ptr<Server> server;
    QByteArray cookie;
    QByteArray device;
};

Shared& shared()
{
    static Shared s = [] {
        Shared made;
        const QString db = database();
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_web"));
            c.setDatabaseName(db);
            c.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (c.open()) {
                QSqlQuery q(c);
                // A device of the first line, read throughout the two years.
                if (q.exec(QStringLiteral("SELECT d.produ_id FROM tab_id_name d JOIN tab_line_info l ON "
                                          "l.line_id = d.line_id WHERE l.line_name = '110kV东城线' ORDER BY d.id "
                                          "LIMIT 1"))
                    && q.next())
                    made.device = q.value(0).toString().toLatin1();
            }
            c.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench_web"));
        made.server = std::make_unique<Server>(QStringLiteral(VELMORA_WEB_EXE), db);
        if (made.server->listening())
            made.cookie = made.server->signIn();
        return made;
    }();
    return s;
}

void BM_Page(benchmark::State& state, const QByteArray& kind, int months)
{
    Shared& s = shared();
    if (s.cookie.isEmpty() || s.device.isEmpty()) {
        state.SkipWithError("velmora-web did not start, refused the sign-in, or the demo has no device");
        return;
    }
    QByteArray target;
    if (kind == "overview")
        target = "/overview?" + periodQuery(months);
    else if (kind == "findings")
        target = "/findings?" + periodQuery(months);
    else if (kind == "line")
        target = "/lines/" + QUrl::toPercentEncoding(QStringLiteral("110kV东城线")) + '?' + periodQuery(months);
    else
        target = "/devices/" + s.device + '?' + periodQuery(months);
    // Asked once before: the findings of the period worked out and kept.
    if (request(s.server->port(), "GET", target, s.cookie).status != 200) {
        state.SkipWithError("the page does not answer 200");
        return;
    }
    for (auto _ : state) {
        const Latency l = runWrk(s.server->port(), target, s.cookie);
        if (!l.failure.isEmpty()) {
            state.SkipWithError(l.failure.constData());
            break;
        }
        state.counters["req_s"] = l.requestsPerSecond;
        state.counters["p50_ms"] = l.p50;
        state.counters["p99_ms"] = l.p99;
        state.counters["peak_MB"] = s.server->statusMb("VmHWM");
    }
}

double processCpuSeconds()
{
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
        return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The site's answer to an API request, waited for when the period is being
// worked out first.
QJsonObject apiAnswer(web::Site& site, const web::Request& r)
{
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    const web::Wake wake = [&] {
        const std::lock_guard lock(m);
        woken = true;
        cv.notify_all();
    };
    std::optional<web::Response> answer = site.handle(r, QStringLiteral("bench"), wake);
    if (!answer) {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::minutes(5), [&] { return woken; });
        lock.unlock();
        answer = site.handle(r, QStringLiteral("bench"), {});
    }
    return answer ? QJsonDocument::fromJson(answer->body).object() : QJsonObject();
}

void BM_CatchUp(benchmark::State& state)
{
    QTemporaryDir dir(storage::testing::scratchTemplate());
    const QString copy = dir.filePath(QStringLiteral("catch-up.db"));
    if (!QFile::copy(database(), copy)) {
        state.SkipWithError("cannot copy the demo database");
        return;
    }
    // A writing program's connection, as the collector's: it gives the
    // database its change counter when it has none.
    storage::DatabaseConnection writer;
    writer.open(copy);
    web::SiteSettings settings;
    settings.location = copy;
    settings.watchMs = 100;
    web::Site site(settings);
    web::Request r;
    r.method = "GET";
    r.path = QStringLiteral("/api/v1/overview");
    const QDate now = demo::testing::demoNow().date();
    r.query = {{QStringLiteral("from"), now.addMonths(-24).toString(Qt::ISODate)},
               {QStringLiteral("to"), now.toString(Qt::ISODate)}};
    const qint64 before = qint64(apiAnswer(site, r).value("total").toObject().value("readings").toInteger());
    const quint64 full = site.analysesStarted();
    int batch = 0;
    for (auto _ : state) {
        // One reading each of 255 devices, a second later than any before
        // (within the period's last day), each count one up on its last.
        QSqlQuery q(writer.database());
        q.prepare(QStringLiteral(
            "insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
            " select d.produ_id, coalesce((select c.charge_time from tab_charge c where c.produ_id = d.produ_id"
            " order by c.take_date desc limit 1), 0) + 1, '正常', ?"
            " from tab_id_name d order by d.id limit 255"));
        q.addBindValue(QStringLiteral("%1 23:%2:00").arg(now.toString(Qt::ISODate)).arg(batch++, 2, 10, QLatin1Char('0')));
        if (!q.exec()) {
            state.SkipWithError("cannot append the readings");
            break;
        }
        q = QSqlQuery();
        QElapsedTimer timer;
        qint64 seenNs = -1;
        double cpuAtSeen = 0;
        timer.start();
        for (;;) {
            const QJsonObject o = apiAnswer(site, r);
            const bool stale = o.value("stale").toBool();
            if (stale && seenNs < 0) {
                seenNs = timer.nsecsElapsed();
                cpuAtSeen = processCpuSeconds();
            } else if (!stale && seenNs >= 0) {
                const double ms = double(timer.nsecsElapsed() - seenNs) / 1e6;
                state.SetIterationTime(ms / 1000);
                state.counters["seen_to_held_ms"] = ms;
                state.counters["cpu_ms"] = (processCpuSeconds() - cpuAtSeen) * 1000;
                state.counters["readings"] =
                    double(o.value("total").toObject().value("readings").toInteger() - before);
                break;
            }
            if (timer.elapsed() > 60000) {
                state.SkipWithError("the appended readings never showed");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (site.analysesStarted() != full) {
            state.SkipWithError("the period was read anew instead of brought up to date");
            return;
        }
    }
}

void BM_Finish(benchmark::State& state)
{
    storage::DatabaseConnection c;
    c.open(database(), storage::OpenSettings{.readOnly = true});
    const QDate now = demo::testing::demoNow().date();
    const report::PeriodTally tally(c.database(), analysis::Period{now.addMonths(-24), now}, QString());
    for (auto _ : state) {
        const double cpu = processCpuSeconds();
        const analysis::Report report = tally.finish();
        benchmark::DoNotOptimize(report.devices.size());
        state.counters["cpu_ms"] = (processCpuSeconds() - cpu) * 1000;
    }
}

}  // namespace

BENCHMARK(BM_CatchUp)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_Finish)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_FirstOverview)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// The two years, then the six months a page shows when none is asked for.
BENCHMARK_CAPTURE(BM_Page, overview_2y, QByteArray("overview"), 24)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, findings_2y, QByteArray("findings"), 24)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, line_2y, QByteArray("line"), 24)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, device_2y, QByteArray("device"), 24)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, overview_6m, QByteArray("overview"), 6)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, findings_6m, QByteArray("findings"), 6)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, line_6m, QByteArray("line"), 6)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, device_6m, QByteArray("device"), 6)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
