/*
 * Creates, checks, opens and fills the database for both SQLite and PostgreSQL. The embedded
 * schema text is cut into single statements, which createSchema runs one by one; missingObjects
 * compares a live database with a fixed list of tables, views and columns. openToolDatabase
 * registers a named connection and removes it again if opening fails. fillDemo expects the tables
 * to exist without their indexes, loads generated rows in one transaction and builds the indexes
 * last. Failures reach the caller as EDatabaseError, because the small helpers turn Qt's false
 * results into exceptions.
 */
#include "Schema.h"

#include "DataSet.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <cstdio>
#include <random>

namespace storage {

namespace {

void run(QSqlQuery& q, const QString& sql)
{
    if (!q.exec(sql))
        throw EDatabaseError(engineMessage(q.lastError()));
}

}  // namespace

// Cuts the schema text at lines that hold nothing but a semicolon, so a semicolon inside a longer
// line stays part of its statement. Only whole lines starting with "--" are dropped; a comment
// after code on the same line is passed on to the engine.
QStringList schemaStatements(Engine engine, SchemaPart part)
{
    const QString text =
        QString::fromUtf8(engine == Engine::Postgres ? detail::kSchemaPostgres : detail::kSchemaSqlite);
    // The marker line divides tables and view from indexes. The second part begins with the marker
    // itself, which the loop below discards as a comment line.
    const int split = text.indexOf(QLatin1String("\n-- indexes --\n"));
    QString chosen = text;
    if (part == SchemaPart::TablesAndView)
        chosen = text.left(split);
    else if (part == SchemaPart::Indexes)
        chosen = text.mid(split);
    QStringList statements;
    QString current;
    for (const QString& line : chosen.split(u'\n')) {
        if (line.trimmed() == QLatin1String(";")) {
            if (!current.trimmed().isEmpty())
                statements << current.trimmed();
            current.clear();
        } else if (!line.trimmed().startsWith(QLatin1String("--"))) {
            current += line + u'\n';
        }
    }
    // The last statement counts even when no semicolon line follows it.
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    return statements;
}

// Opens no transaction of its own: if a statement fails, those already run stay in place unless
// the caller has a transaction to roll back.
void createSchema(QSqlDatabase& db, SchemaPart part)
{
    QSqlQuery q(db);
    for (const QString& statement : schemaStatements(engineOf(db), part))
        run(q, statement);
}

const QList<RequiredObject>& requiredObjects()
{
    static const QList<RequiredObject> kObjects{
        {QStringLiteral("tab_id_name"),
         false,
         {QStringLiteral("produ_id"), QStringLiteral("line_id"), QStringLiteral("tow_name"), QStringLiteral("ABC")}},
        {QStringLiteral("tab_line_info"), false, {QStringLiteral("line_id"), QStringLiteral("line_name")}},
        {QStringLiteral("tab_cust_info"),
         false,
         {QStringLiteral("cust_name"), QStringLiteral("add"), QStringLiteral("tel_num")}},
        {QStringLiteral("v_charge_info"),
         true,
         {QStringLiteral("produ_id"), QStringLiteral("line_id"), QStringLiteral("line_name"),
          QStringLiteral("tow_name"), QStringLiteral("ABC"), QStringLiteral("charge_time"), QStringLiteral("bett_con"),
          QStringLiteral("take_date")}},
    };
    return kObjects;
}

QStringList missingObjects(QSqlDatabase& db)
{
    return missingObjects(db, requiredObjects());
}

// Returns readable entries such as "table tab_line_info" or "column tab_cust_info.add"; an empty
// list means everything was found. Names are compared without regard to case on both engines.
QStringList missingObjects(QSqlDatabase& db, const QList<RequiredObject>& objects)
{
    QStringList missing;
    QSqlQuery q(db);
    for (const RequiredObject& object : objects) {
        QStringList present;
        if (engineOf(db) == Engine::Postgres) {
            q.prepare(QStringLiteral("select column_name from information_schema.columns "
                                     "where table_schema = current_schema() and lower(table_name) = lower(?) "
                                     "order by ordinal_position"));
            q.addBindValue(object.name);
        } else {
            q.prepare(QStringLiteral("select name from pragma_table_info((select name from sqlite_master "
                                     "where type in ('table','view') and lower(name) = lower(?) limit 1))"));
            q.addBindValue(object.name);
        }
        if (!q.exec())
            throw EDatabaseError(engineMessage(q.lastError()));
        while (q.next())
            present << q.value(0).toString().toLower();
        // No columns means that the object itself is absent; it is reported once and its columns
        // are not listed one by one.
        if (present.isEmpty()) {
            missing << (object.view ? QStringLiteral("view %1") : QStringLiteral("table %1")).arg(object.name);
            continue;
        }
        for (const QString& column : object.columns) {
            if (!present.contains(column.toLower()))
                missing << QStringLiteral("column %1.%2").arg(object.name, column);
        }
    }
    return missing;
}

// The path check runs before addDatabase, so an exception from it leaves no connection registered.
// After that point each handled failure goes through the fail lambda, which unregisters the name
// so that it can be used again.
QSqlDatabase openToolDatabase(const QString& pathOrUri, const QString& connectionName, bool create)
{
    checkDatabasePath(pathOrUri);
    const bool postgres = isPostgresUri(pathOrUri);
    QSqlDatabase db =
        QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), connectionName);
    auto fail = [&](const QString& message) {
        // Qt requires that no handle to a connection is left when it is removed, so the local one
        // is emptied first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw EDatabaseError(message);
    };
    if (postgres) {
        try {
            applyPostgresUri(db, pathOrUri);
        } catch (const EDatabaseError& e) {
            fail(e.message());
        }
    } else {
        if (pathOrUri.isEmpty())
            fail(QStringLiteral("no database path given"));
        // SQLite creates a missing file on open, so without this test a mistyped path would yield
        // a new, empty database instead of an error.
        if (!create && !QFileInfo::exists(pathOrUri))
            fail(QStringLiteral("%1: no such file").arg(pathOrUri));
        db.setDatabaseName(pathOrUri);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open())
        fail(engineMessage(db.lastError()));
    // SQLite opens a file lazily: open() succeeds even on a file that is not a database, and only
    // the first read shows it.
    if (!postgres) {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("select count(*) from sqlite_master"))) {
            const QString message = engineMessage(probe.lastError());
            // The query also holds on to the connection, so it is released before the close and
            // the removal. The message was copied beforehand because this discards the error.
            probe = QSqlQuery();
            db.close();
            fail(message);
        }
    }
    return db;
}

namespace {

struct Line {
    QString id;
    QString name;
};

const QList<Line>& demoLines()
{
    static const QList<Line> kLines{
        {QStringLiteral("L01"), QStringLiteral("110kV东城线")}, {QStringLiteral("L02"), QStringLiteral("110kV西山线")},
        {QStringLiteral("L03"), QStringLiteral("220kV南湖线")}, {QStringLiteral("L04"), QStringLiteral("220kV北岭线")},
        {QStringLiteral("L05"), QStringLiteral("35kV青石线")},  {QStringLiteral("L06"), QStringLiteral("35kV白河线")},
        {QStringLiteral("L07"), QStringLiteral("110kV松林线")}, {QStringLiteral("L08"), QStringLiteral("220kV金沙线")},
        {QStringLiteral("L09"), QStringLiteral("500kV长江线")}, {QStringLiteral("L10"), QStringLiteral("110kV桃源线")},
        {QStringLiteral("L11"), QStringLiteral("35kV柳溪线")},  {QStringLiteral("L12"), QStringLiteral("220kV望海线")},
    };
    return kLines;
}

void prepare(QSqlQuery& q, const QString& sql)
{
    if (!q.prepare(sql))
        throw EDatabaseError(engineMessage(q.lastError()));
}

void exec(QSqlQuery& q)
{
    if (!q.exec())
        throw EDatabaseError(engineMessage(q.lastError()));
}

}  // namespace

// Runs in a fixed order, since devices refer to lines and readings pick from the devices' product
// numbers. With the same options, including now, and the same standard library the same rows
// result; the distributions may differ between library implementations.
void fillDemo(QSqlDatabase& db, const DemoOptions& options)
{
    const bool postgres = engineOf(db) == Engine::Postgres;
    std::mt19937 random(options.seed);
    QSqlQuery q(db);
    if (!postgres) {
        // A bulk load into a file nobody else uses yet: no journal to write.
        run(q, QStringLiteral("pragma journal_mode = off"));
        // Set before the transaction begins, because SQLite does not change this setting inside
        // one.
        run(q, QStringLiteral("pragma synchronous = off"));
        // A negative size counts KiB, so this allows a 64 MiB page cache.
        run(q, QStringLiteral("pragma cache_size = -65536"));
    }
    if (!db.transaction())
        throw EDatabaseError(engineMessage(db.lastError()));
    try {
        prepare(q, QStringLiteral("insert into tab_line_info (line_id, line_name) values (?, ?)"));
        for (const Line& line : demoLines()) {
            q.addBindValue(line.id);
            q.addBindValue(line.name);
            exec(q);
        }

        // ADD is an SQL keyword, hence the quotes around that column name.
        prepare(q, QStringLiteral("insert into tab_cust_info (cust_name, \"add\", tel_num) values (?, ?, ?)"));
        q.addBindValue(QStringLiteral("示范市供电公司"));
        q.addBindValue(QStringLiteral("示范市人民路88号"));
        q.addBindValue(QStringLiteral("0571-88886666"));
        exec(q);

        // Devices: three phases to a tower, towers numbered along each line.
        // Product numbers 20YYMMDDSSSS: the day of manufacture and a serial.
        QStringList products;
        products.reserve(options.devices);
        prepare(q, QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values (?, ?, ?, ?)"));
        const QDate firstDay(2015, 3, 1);
        std::uniform_int_distribution<int> dayStep(0, 2);
        QDate day = firstDay;
        int serial = 0;
        const int lineCount = demoLines().size();
        // Rounds up so that the towers fit on the lines: 3000 devices make 1000 towers, and (1000
        // + 11) / 12 gives 84 per line. Fewer than three devices still give 1, which keeps the
        // divisions below valid.
        const int towersPerLine = std::max(1, (options.devices / 3 + lineCount - 1) / lineCount);
        for (int i = 0; i < options.devices; ++i) {
            // A new day starts after 40 serials or by a one in three chance. The serial restarts
            // only when the day advances, so no product number repeats. Serial 1 on the first day
            // gives 201503010001.
            if (++serial > 40 || dayStep(random) == 0) {
                day = day.addDays(1);
                serial = 1;
            }
            const QString product = QStringLiteral("20%1%2").arg(
                day.toString(QStringLiteral("yyMMdd")), QStringLiteral("%1").arg(serial, 4, 10, QLatin1Char('0')));
            products << product;
            const int tower = i / 3;
            // The remainder keeps the index in range when leftover devices start one tower too
            // many. With 37 devices there is one tower per line, and device 36 on tower 12 wraps
            // round to the first line.
            const Line& line = demoLines()[(tower / towersPerLine) % lineCount];
            q.addBindValue(product);
            q.addBindValue(line.id);
            q.addBindValue(QStringLiteral("%1号").arg(tower % towersPerLine + 1, 3, 10, QLatin1Char('0')));
            q.addBindValue(QString(QChar(u'A' + i % 3)));
            exec(q);
        }

        // Readings over the two years before now, in time order.
        if (options.readings > 0 && !products.isEmpty()) {
            const qint64 end = options.now.toSecsSinceEpoch();
            const qint64 start = options.now.addYears(-2).toSecsSinceEpoch();
            // Each reading gets its own slot of this many seconds. The jitter stays below 1 and so
            // never moves a reading into the next slot, which keeps the times in ascending order.
            const double step = double(end - start) / options.readings;
            const int offset = options.now.offsetFromUtc();
            const QDate epoch(1970, 1, 1);
            std::uniform_int_distribution<int> pick(0, int(products.size()) - 1);
            std::uniform_real_distribution<double> jitter(0.0, 1.0);
            std::uniform_int_distribution<int> count(0, 250);
            std::uniform_int_distribution<int> warn(0, 19);
            const QString normal = QStringLiteral("正常");
            const QString warning = QStringLiteral("预警");
            // Every row binds four values, so a batch is 2000 values on PostgreSQL and 400 on
            // SQLite, below SQLite's traditional default limit of 999.
            const int batch = postgres ? 500 : 100;
            QString sql = QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) values ");
            const QString row =
                postgres ? QStringLiteral("(?, ?, ?, cast(? as timestamp))") : QStringLiteral("(?, ?, ?, ?)");
            auto prepareBatch = [&](int rows) {
                QStringList parts;
                for (int r = 0; r < rows; ++r)
                    parts << row;
                prepare(q, sql + parts.join(u','));
            };
            prepareBatch(batch);
            int pending = 0;
            for (int i = 0; i < options.readings; ++i) {
                // Wall-clock time at now's offset from UTC, formatted by hand:
                // converting each of a million moments through the time zone
                // costs more than the whole insert.
                const qint64 t = start + qint64((i + jitter(random)) * step) + offset;
                // Integer division rounds toward zero, so times before 1970 need the shift to
                // round down. For t = -1 this gives day -1 and second 86399, that is 23:59:59 on
                // 31 December 1969.
                const qint64 days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
                const int secs = int(t - days * 86400);
                const QDate date = epoch.addDays(days);
                char stamp[32];
                // The fixed-width form makes text order equal time order. For example, secs = 3725
                // becomes 01:02:05.
                std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(),
                              date.day(), secs / 3600, secs / 60 % 60, secs % 60);
                q.addBindValue(products[pick(random)]);
                q.addBindValue(count(random));
                // Warn yields 0 to 19, so about one reading in twenty carries the warning text.
                q.addBindValue(warn(random) == 0 ? warning : normal);
                q.addBindValue(QString::fromLatin1(stamp));
                if (++pending == batch) {
                    exec(q);
                    pending = 0;
                }
            }
            if (pending > 0) {
                // The last, shorter batch: its values are bound again.
                QVariantList values = q.boundValues();
                // Preparing again discards the bound values, which is why they were copied first.
                prepareBatch(pending);
                // Only the first pending * 4 values belong to this batch. With 1250 readings in
                // batches of 100, 50 rows are left and 200 values are bound.
                for (int v = 0; v < pending * 4; ++v)
                    q.addBindValue(values[v]);
                exec(q);
            }
        }
        // Building the indexes after the load sorts each one once instead of updating it for every
        // inserted row. It happens before the commit, so rows and indexes belong to the same
        // transaction.
        createSchema(db, SchemaPart::Indexes);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw EDatabaseError(engineMessage(db.lastError()));
}

}  // namespace storage
