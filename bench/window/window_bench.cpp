// Start-up time: from the start of a process to its window standing on the
// screen, on the demo database (sys.txt naming it in the working folder).
//
// Each iteration starts a fresh process (this executable in its child role,
// which runs the same start-up as the program: the application object, the
// window, its first show with the port list and the database) and times it
// from the moment the process is started until it reports its window exposed.
// Target: under 500 ms.
#include "Application.h"
#include "Unit1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int runChild(int argc, char** argv)
{
    ui::TApplication app(argc, argv);
    Form1 = new TForm1;
    Form1->show();
    const bool exposed = QTest::qWaitForWindowExposed(Form1, 10000);
    std::puts(exposed ? "shown" : "not shown");
    std::fflush(stdout);
    app.setEnding(true);
    delete Form1;
    return exposed ? 0 : 1;
}

QString g_self;
QString g_workDir;

void BM_StartUpToWindowShown(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess child;
        child.setWorkingDirectory(g_workDir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        child.start(g_self, {QStringLiteral("--child")});
        if (!child.waitForReadyRead(20000)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        const QByteArray said = child.readAll();
        child.waitForFinished(20000);
        if (!said.startsWith("shown")) {
            state.SkipWithError("the window was not shown");
            break;
        }
    }
}
BENCHMARK(BM_StartUpToWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    g_workDir = dir.path();
#ifdef VELMORA_DBTOOL
    QProcess tool;
    tool.start(QStringLiteral(VELMORA_DBTOOL),
               {QStringLiteral("demo"), dir.filePath(QStringLiteral("demo.db")), QStringLiteral("--readings"),
                QStringLiteral("100000")});
    if (!tool.waitForFinished(300000) || tool.exitCode() != 0) {
        std::fprintf(stderr, "dbtool demo failed: %s\n", tool.readAllStandardError().constData());
        return 1;
    }
    QFile sys(dir.filePath(QStringLiteral("sys.txt")));
    if (!sys.open(QIODevice::WriteOnly) || sys.write("demo.db\n") < 0)
        return 1;
    sys.close();
#else
    std::fprintf(stderr, "note: no dbtool in this build; timing start-up without a database\n");
#endif

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
