#include "ReportSource.h"

#include "AdoConnection.h"
#include "ChargeQuery.h"
#include "DataSet.h"
#include "Database.h"
#include "ShownValue.h"
#include "SqlText.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

namespace report {

using analysis::Device;
using analysis::DeviceRow;
using analysis::Line;
using analysis::packStamp;
using analysis::Period;
using analysis::Reading;
using analysis::Stamp;
using analysis::stampFromText;
using analysis::Tally;

namespace {

void run(QSqlQuery& q, const QString& sql, const QVariantList& values, const QString& what)
{
    q.setForwardOnly(true);
    try {
        storage::runStatement(q, sql, values);
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(ExitDatabase, QStringLiteral("%1: %2").arg(what, e.message()));
    }
}

Stamp stampOf(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        const QTime t = dt.time();
        return packStamp(dt.date(), t.hour(), t.minute(), t.second());
    }
    if (v.metaType().id() == QMetaType::QDate)
        return packStamp(v.toDate());
    return stampFromText(v.toString());
}

std::optional<qint64> countOf(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 c = v.toLongLong(&ok);
    return ok ? std::optional<qint64>(c) : std::nullopt;
}

// The SQLite handle under Qt's connection, or null on another engine.
sqlite3* sqliteHandle(QSqlDatabase& db)
{
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(h.constData());
}

// The readings straight from SQLite: through QSqlQuery each reading costs
// four variants and their texts, which is most of the report's time on a
// million readings. Same rows, same meaning as the general path below.
void streamSqlite(sqlite3* handle, const QString& sql, const QVariantList& values, Tally& tally,
                  const std::function<void(qint64)>& progress)
{
    const QString what = QStringLiteral("reading the discharge records");
    auto failure = [&]() {
        return cli::EExitError(ExitDatabase,
                               QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(handle))));
    };
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        throw failure();
    struct Finalize {
        sqlite3_stmt* st;
        ~Finalize() { sqlite3_finalize(st); }
    } finalize{st};
    for (int i = 0; i < values.size(); ++i) {
        const QByteArray v = values[i].toString().toUtf8();
        if (sqlite3_bind_text(st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            throw failure();
    }
    // Battery states are a handful of words: keep the last one's text.
    QByteArray batteryBytes;
    QString battery;
    qint64 n = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto text = [&](int column) {
            return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                                  sqlite3_column_bytes(st, column));
        };
        std::optional<qint64> count;
        switch (sqlite3_column_type(st, 1)) {
        case SQLITE_NULL: break;
        case SQLITE_INTEGER: count = sqlite3_column_int64(st, 1); break;
        default: count = countOf(QVariant(QString::fromUtf8(text(1)))); break;
        }
        if (sqlite3_column_type(st, 2) == SQLITE_NULL) {
            battery = QString();
            batteryBytes = QByteArray();
        } else if (const QByteArrayView b = text(2); b != batteryBytes || batteryBytes.isNull()) {
            batteryBytes = b.toByteArray();
            battery = QString::fromUtf8(b);
        }
        Reading reading{stampFromText(text(3)), count, battery};
        if (reading.stamp == 0)
            reading.timeText = QString::fromUtf8(text(3));
        tally.add(QString::fromUtf8(text(0)), reading);
        if (progress && ++n % 100000 == 0)
            progress(n);
    }
    if (rc != SQLITE_DONE)
        throw failure();
}

}  // namespace

void openDatabase(storage::TADOConnection& connection, const QString& pathOrUri, const QString& startupFile)
{
    QString location;
    try {
        location = storage::databaseLocation(pathOrUri, startupFile);
    } catch (const storage::EStartupFileError& e) {
        throw cli::EExitError(ExitDatabase, e.message());
    }
    connection.Close();
    connection.setDatabase(location);
    try {
        connection.Open();
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(ExitDatabase, QStringLiteral("cannot open the database %1: %2")
                                             .arg(storage::shownDatabase(location), e.message()));
    }
}

QString lineIdFor(QSqlDatabase& db, const QString& lineName)
{
    if (lineName == records::allWord())
        return QString();
    const records::BoundQuery lookup = records::lineLookupQuery(lineName);
    QSqlQuery q(db);
    run(q, lookup.sql, lookup.values, QStringLiteral("looking up the line"));
    if (!q.next())
        throw cli::EExitError(ExitUnknownLine,
                              QStringLiteral("no line is named \"%1\"").arg(storage::shownValue(lineName)));
    return q.value(0).toString();
}

QList<Line> loadLines(QSqlDatabase& db, const QString& lineId)
{
    QSqlQuery q(db);
    if (lineId.isEmpty())
        run(q, QStringLiteral("select line_id, line_name from tab_line_info"), {}, QStringLiteral("reading the lines"));
    else
        run(q, QStringLiteral("select line_id, line_name from tab_line_info where line_id = ?"), {lineId},
            QStringLiteral("reading the lines"));
    QList<Line> lines;
    while (q.next())
        lines << Line{q.value(0).toString(), q.value(1).toString()};
    return lines;
}

QList<Device> loadRegister(QSqlDatabase& db, const QString& lineId)
{
    QSqlQuery q(db);
    const QString sql = QStringLiteral("select produ_id, line_id, tow_name, ABC from tab_id_name");
    if (lineId.isEmpty())
        run(q, sql, {}, QStringLiteral("reading the device register"));
    else
        run(q, sql + QStringLiteral(" where line_id = ?"), {lineId}, QStringLiteral("reading the device register"));
    QList<Device> devices;
    while (q.next()) {
        if (q.value(0).isNull())
            continue;  // a register row without a product number matches no reading
        devices << Device{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
    }
    return devices;
}

void streamReadings(QSqlDatabase& db, const Period& period, const QString& lineId, Tally& tally,
                    const std::function<void(qint64)>& progress)
{
    // The readings table rather than the view: the view joins the register
    // and the lines for every reading, which the analysis does not need.
    // Everything before the period comes too, for each device's last reading
    // before it and for the counters that stood still since long before it
    // (the tally keeps only what those judgements need). In time order, not
    // by product: readings are stored roughly in the order they were taken,
    // so the date index walks the table almost sequentially, while the
    // product index jumps across the whole file for every reading (ten times
    // slower on a million readings).
    QString sql = QStringLiteral("select produ_id, charge_time, bett_con, take_date from tab_charge"
                                 " where take_date < ?");
    QVariantList values{storage::dateBound(period.to.addDays(1))};
    if (!lineId.isEmpty()) {
        sql += QStringLiteral(" and produ_id in (select produ_id from tab_id_name where line_id = ?)");
        values << lineId;
    }
    sql += QStringLiteral(" order by take_date, id");
    if (sqlite3* handle = sqliteHandle(db)) {
        streamSqlite(handle, sql, values, tally, progress);
        return;
    }
    QSqlQuery q(db);
    run(q, sql, values, QStringLiteral("reading the discharge records"));
    qint64 n = 0;
    while (q.next()) {
        Reading reading{stampOf(q.value(3)), countOf(q.value(1)), q.value(2).toString()};
        if (reading.stamp == 0)
            reading.timeText = q.value(3).toString();
        tally.add(q.value(0).toString(), reading);
        if (progress && ++n % 100000 == 0)
            progress(n);
    }
    if (q.lastError().isValid())
        throw cli::EExitError(ExitDatabase, QStringLiteral("reading the discharge records: %1")
                                             .arg(storage::engineMessage(q.lastError())));
}

QList<Point> deviceSeries(QSqlDatabase& db, const Period& period, const DeviceRow& device)
{
    QList<Point> points;
    if (device.track.hasBaseline)
        points << Point{device.track.baselineStamp, device.track.baselineCount};
    QSqlQuery q(db);
    run(q,
        QStringLiteral("select charge_time, take_date from tab_charge"
                       " where produ_id = ? and take_date >= ? and take_date < ? order by take_date"),
        {device.device.product, storage::dateBound(period.from), storage::dateBound(period.to.addDays(1))},
        QStringLiteral("reading a device's records"));
    while (q.next()) {
        const Stamp stamp = stampOf(q.value(1));
        const auto c = countOf(q.value(0));
        if (c && stamp > 0)  // a time that is not a moment has no place on the time axis
            points << Point{stamp, *c};
    }
    return points;
}

}  // namespace report
