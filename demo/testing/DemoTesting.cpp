/*
 * Fills databases with the demo network in two ways: a scratch database handed in by the caller,
 * or a file named after its device and reading counts. An existing file is returned as it is, so
 * the filling runs once for a pair of counts. The file gets its final name only after it is filled
 * and closed.
 */
#include "DemoTesting.h"

#include "Schema.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <cstdio>

namespace demo::testing {

DemoSummary makeDemo(storage::testing::TestDatabase& database, const DemoOptions& options)
{
    QSqlDatabase& target = database.db();
    storage::createSchema(target, storage::SchemaPart::TablesAndView);
    return fillDemo(target, options);
}

QDateTime demoNow()
{
    return QDateTime(QDate(2026, 12, 1), QTime(12, 0, 0));
}

QString demoDatabase(int devices, int readings)
{
    storage::testing::ensureApp();
    const QString dir = storage::testing::benchDir();
    const QString path = QDir(dir).filePath(QStringLiteral("velmora-bench-%1-%2-v2.db").arg(devices).arg(readings));
    if (QFile::exists(path))
        return path;
    std::fprintf(stderr, "making %s ...\n", qPrintable(path));
    // Made under another name first: an interrupted run leaves no half database.
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    const QString name = QStringLiteral("velmora-demo-database");
    {
        QSqlDatabase db = storage::openToolDatabase(partial, name, true);
        storage::createSchema(db, storage::SchemaPart::TablesAndView);
        DemoOptions options;
        options.devices = devices;
        options.readings = readings;
        options.now = demoNow();
        fillDemo(db, options);
        db.close();
    }
    // Qt wants no QSqlDatabase object left on a connection that is removed, so db lives in the
    // block above and is gone by now.
    QSqlDatabase::removeDatabase(name);
    QFile::rename(partial, path);
    return path;
}

}  // namespace demo::testing
