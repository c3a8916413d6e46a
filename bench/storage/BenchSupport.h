// Demo databases for the storage benchmarks, made once and kept in the
// temporary directory (VELMORA_BENCH_DIR overrides it) between runs.
#pragma once

#include <QDateTime>
#include <QString>

namespace storage::bench {

void ensureApp();

// The fixed "now" of every benchmark database, so that runs compare.
QDateTime demoNow();

// An SQLite demo database with the given sizes, made if missing.
QString demoDatabase(int devices, int readings);

}  // namespace storage::bench
