// The record query on one million readings, and the page's grid showing
// them: time to the first rows and peak memory.
#include "AdoQuery.h"
#include "ChargeQuery.h"
#include "PeakMemory.h"
#include "QueryWidgets.h"
#include "RecordsBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

using records::bench::demoDb;

// 0 dates; 1 dates and line; 2 dates and tower; 3 dates, line and tower.
void BM_FilteredQuery(benchmark::State& state)
{
    storage::TADOQuery query;
    query.setDatabase(demoDb());
    query.setDateTimeFields(records::dateTimeFields());
    const int combo = int(state.range(0));
    // A month inside the demo's two years; one line of twelve, one tower
    // number that each line has.
    const auto q =
        records::recordQuery(QDateTime(QDate(2026, 3, 1), QTime(9, 0)), QDateTime(QDate(2026, 3, 31), QTime(9, 0)),
                             (combo & 1) ? QStringLiteral("L07") : records::noFilter(),
                             (combo & 2) ? QStringLiteral("015号") : records::noFilter());
    int rows = 0;
    for (auto _ : state) {
        query.Close();
        query.setSQL(q.sql);
        query.setParameters(q.values);
        query.Open();
        rows = 0;
        for (query.First(); !query.Eof(); query.Next())
            ++rows;
    }
    state.counters["records"] = rows;
}
BENCHMARK(BM_FilteredQuery)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The page lists every record: open, then the grid lays out and paints its first rows.
void BM_PageShownFirstRows(benchmark::State& state)
{
    records::bench::Page page;
    records::bench::resetPeakMemory();
    for (auto _ : state) {
        page.show();
        QApplication::processEvents();
    }
    state.counters["rows_read"] = page.query.fetchedCount();
    state.counters["peak_MB"] = records::bench::peakMemoryMB();
}
BENCHMARK(BM_PageShownFirstRows)->Unit(benchmark::kMillisecond);

// Scrolling to the end reads every row into the grid's cache (for contrast).
void BM_GridScrolledThrough(benchmark::State& state)
{
    storage::TADOQuery query;
    query.setDatabase(demoDb());
    query.setDateTimeFields(records::dateTimeFields());
    query.setSQL(records::allRecordsText());
    records::bench::resetPeakMemory();
    for (auto _ : state) {
        query.Close();
        query.Open();
        while (query.canFetchMore())
            query.fetchMore(4096);
    }
    state.counters["rows_read"] = query.fetchedCount();
    state.counters["peak_MB"] = records::bench::peakMemoryMB();
}
BENCHMARK(BM_GridScrolledThrough)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return records::bench::runWidgetBenchmarks(argc, argv);
}
