// What the page and query benchmarks share: the demo database of one million
// readings on the shipped schema, opened once, and a main that shows the
// page's widgets on the offscreen platform.
#pragma once

#include "TestSupport.h"

#include <QApplication>
#include <QSqlDatabase>
#include <benchmark/benchmark.h>

namespace records::bench {

constexpr int kDevices = 3000;
constexpr int kReadings = 1000000;

// The demo database, made once and kept in $VELMORA_BENCH_DIR (default: the
// temporary directory), on a connection of its own.
inline QSqlDatabase& demoDb()
{
    static QSqlDatabase db = [] {
        const QString path = storage::testing::demoDatabase(kDevices, kReadings);
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        d.setDatabaseName(path);
        d.open();
        return d;
    }();
    return db;
}

// Makes the demo database before the first timing, then runs the benchmarks.
inline int runWidgetBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    demoDb();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace records::bench
