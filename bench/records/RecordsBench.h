// What the page and query benchmarks share: the demo database of one million
// readings on the shipped schema, opened once, the page's query and grid, and
// a main that shows them on the offscreen platform.
#pragma once

#include "AdoQuery.h"
#include "ChargeQuery.h"
#include "QueryWidgets.h"
#include "DemoTesting.h"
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
        const QString path = demo::testing::demoDatabase(kDevices, kReadings);
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        d.setDatabaseName(path);
        d.open();
        return d;
    }();
    return db;
}

// The page's query component and grid, as the window sets them up.
struct Page {
    storage::TADOQuery query;
    storage::TDataSource source;
    ui::TRecordGrid grid;
    Page()
    {
        query.setObjectName(QStringLiteral("ADOQuery2"));
        query.setDatabase(demoDb());
        query.setDateTimeFields(records::dateTimeFields());
        query.setSQL(records::allRecordsText());
        source.setDataSet(&query);
        grid.recordModel()->setColumns({{"produ_id", "产品编号"},
                                        {"line_id", "线路编号"},
                                        {"line_name", "线路名称"},
                                        {"tow_name", "杆塔编号"},
                                        {"ABC", "相"},
                                        {"charge_time", "放电次数"},
                                        {"bett_con", "电池状态"},
                                        {"take_date", "采集时间"}});
        grid.setDataSource(&source);
        grid.resize(1089, 449);
        grid.show();
    }
    void show()
    {
        query.Close();
        query.Open();
        grid.grab();  // lays out and paints: the view fetches what it shows
    }
    void waitForReading()
    {
        while (query.isReading())
            QApplication::processEvents();
    }
};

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
