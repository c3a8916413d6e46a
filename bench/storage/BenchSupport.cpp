/*
 * Makes a demo database at the first request for its sizes and hands back the same file
 * afterwards; the sizes are part of its name, and a fixed clock keeps the contents comparable.
 */
#include "BenchSupport.h"

#include "Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <cstdio>

namespace storage::bench {

void ensureApp()
{
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does, and it is never deleted.
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

QDateTime demoNow()
{
    return QDateTime(QDate(2026, 12, 1), QTime(12, 0, 0));
}

QString demoDatabase(int devices, int readings)
{
    ensureApp();
    const QString dir = qEnvironmentVariableIsSet("VELMORA_BENCH_DIR")
        ? qEnvironmentVariable("VELMORA_BENCH_DIR")
        : QDir::tempPath();
    const QString path =
        QDir(dir).filePath(QStringLiteral("velmora-bench-%1-%2-v1.db").arg(devices).arg(readings));
    if (QFile::exists(path))
        return path;
    std::fprintf(stderr, "making %s ...\n", qPrintable(path));
    // Filled under another name and renamed last, so a run broken off midway leaves only a .part
    // file, which the next run deletes.
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    {
        QSqlDatabase db = openToolDatabase(partial, QStringLiteral("bench_make"), true);
        createSchema(db, SchemaPart::TablesAndView);
        DemoOptions options;
        options.devices = devices;
        options.readings = readings;
        options.now = demoNow();
        fillDemo(db, options);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_make"));
    QFile::rename(partial, path);
    return path;
}

}  // namespace storage::bench
