// Demo databases for the tests and benchmarks: a scratch database of either
// engine filled with the demo, and the demo databases the benchmarks keep.
#pragma once

#include "Demo.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QString>

namespace demo::testing {

// Our schema on the scratch database, filled with the demo network of the
// database tool.
DemoSummary makeDemo(storage::testing::TestDatabase& database, const DemoOptions& options);

// A demo database for the benchmarks, made once and kept in
// storage::testing::benchDir(): the shipped schema on SQLite, filled with the
// database tool's demo at demoNow().
QString demoDatabase(int devices, int readings);
// The fixed "now" of every demo database, so that runs compare.
QDateTime demoNow();

}  // namespace demo::testing
