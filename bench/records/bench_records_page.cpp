// Page 2 on one million readings of the program's own schema (the real
// v_charge_info view over tab_charge, tab_id_name and tab_line_info): time to
// the first rows painted, peak memory once the grid is scrolled to the end,
// and how long another program's write waits while the page shows the result.
//
// The demo database is the one of the storage benchmarks, made once and kept
// in $VELMORA_BENCH_DIR (default: the temporary directory).
#include "AdoQuery.h"
#include "ChargeQuery.h"
#include "PeakMemory.h"
#include "QueryWidgets.h"
#include "RecordsBench.h"

#include <QApplication>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace {

using records::bench::demoDb;

using records::bench::Page;

// Another program updating the customer record, with its own connection on
// its own thread and SQLite's usual 5 s wait for the lock; this thread keeps
// the event loop turning meanwhile. Returns the milliseconds it took, or -1
// when it failed ("database is locked").
double otherProgramWrites()
{
    std::atomic<bool> done{false};
    double ms = -1;
    const QString path = demoDb().databaseName();
    std::thread desk([&] {
        const auto write =
            storage::testing::timedWrite(path, QStringLiteral("update tab_cust_info set tel_num = tel_num"));
        ms = write.written ? write.ms : -1;
        done = true;
    });
    while (!done) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    desk.join();
    return ms;
}

// The reading alone, from the statement's first row to its end, into the
// store, without grid or event loop: through the driver's values, one
// QVariant each (the reading before; still PostgreSQL's), or through SQLite's
// own values (the page's reading on SQLite). On SQLite the file's shared lock
// lasts as long, and every other program's write waits for it.
void BM_ReadResultIntoStore(benchmark::State& state)
{
    const bool direct = state.range(0) != 0;
    int records = 0;
    for (auto _ : state) {
        auto cursor = storage::openCursor(demoDb(), records::allRecordsText(), {}, records::dateTimeFields());
        storage::ResultStore store(cursor->fields());
        if (direct) {
            if (!cursor->readInto(store, std::numeric_limits<int>::max(), QDeadlineTimer(QDeadlineTimer::Forever)))
                state.SkipWithError("no direct reading on SQLite");
        } else {
            std::vector<QVariant> row(std::size_t(store.columnCount()));
            while (cursor->next()) {
                for (std::size_t i = 0; i < row.size(); ++i)
                    row[i] = cursor->value(int(i));
                store.append(row.data());
            }
        }
        records = store.rowCount();
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["records"] = records;
}
BENCHMARK(BM_ReadResultIntoStore)->ArgName("direct")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

// Showing the page: the query opens and the grid paints its first screen.
void BM_Page2FirstRows(benchmark::State& state)
{
    Page page;
    for (auto _ : state) {
        page.show();
        state.PauseTiming();
        page.query.Close();
        state.ResumeTiming();
    }
    page.show();
    state.counters["rows_shown"] = page.grid.model()->rowCount();
    state.counters["rows_read"] = page.query.fetchedCount();
}
BENCHMARK(BM_Page2FirstRows)->Unit(benchmark::kMillisecond);

// Showing the page, then the end key: every record read and the grid at the
// bottom. Peak resident memory of the whole process (the demo database is
// made before).
void BM_Page2ScrolledToTheEnd(benchmark::State& state)
{
    Page page;
    records::bench::resetPeakMemory();
    for (auto _ : state) {
        page.show();
        auto* model = page.grid.model();
        while (model->canFetchMore({}))
            model->fetchMore({});
        page.grid.scrollToBottom();
        page.grid.grab();
    }
    state.counters["records"] = page.query.RecordCount();
    state.counters["result_MB"] = double(page.query.result()->bytes()) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = records::bench::peakMemoryMB();
}
BENCHMARK(BM_Page2ScrolledToTheEnd)->Iterations(1)->Unit(benchmark::kMillisecond);

// Time from opening until the whole result is read and its statement ended
// (the event loop reading the rest in slices).
void BM_Page2ReadToTheEnd(benchmark::State& state)
{
    Page page;
    for (auto _ : state) {
        page.show();
        page.waitForReading();
    }
    state.counters["records"] = page.query.fetchedCount();
}
BENCHMARK(BM_Page2ReadToTheEnd)->Iterations(3)->Unit(benchmark::kMillisecond);

// Another program's write while page 2 shows the result (after its reading).
void BM_WriteWaitWhilePage2Shows(benchmark::State& state)
{
    Page page;
    page.show();
    page.waitForReading();
    double worst = 0;
    for (auto _ : state) {
        const double ms = otherProgramWrites();
        if (ms < 0)
            state.SkipWithError("the write failed: database is locked");
        worst = std::max(worst, ms);
    }
    state.counters["worst_wait_ms"] = worst;
}
BENCHMARK(BM_WriteWaitWhilePage2Shows)->Iterations(20)->Unit(benchmark::kMillisecond);

// The worst moment: a write issued right as the page opens, while the rest
// of the result is still being read; it waits for the reading to end.
void BM_WriteWaitAsPage2Opens(benchmark::State& state)
{
    Page page;
    double worst = 0;
    for (auto _ : state) {
        page.show();
        const double ms = otherProgramWrites();
        if (ms < 0)
            state.SkipWithError("the write failed: database is locked");
        worst = std::max(worst, ms);
        page.waitForReading();
    }
    state.counters["worst_wait_ms"] = worst;
}
BENCHMARK(BM_WriteWaitAsPage2Opens)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return records::bench::runWidgetBenchmarks(argc, argv);
}
