#include "ReportSource.h"

#include "AdoConnection.h"
#include "ChargeQuery.h"
#include "DataSet.h"
#include "Database.h"
#include "ShownValue.h"
#include "Readings.h"
#include "SqlText.h"

#include <QDateTime>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <vector>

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
        throw cli::EExitError(ExitDatabase, Tr::tr("%1: %2").arg(what, e.message()));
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
        throw cli::EExitError(
            ExitDatabase, Tr::tr("cannot open the database %1: %2").arg(storage::shownDatabase(location), e.message()));
    }
}

QString lineIdFor(QSqlDatabase& db, const QString& lineName)
{
    if (lineName == records::allWord())
        return QString();
    const records::BoundQuery lookup = records::lineLookupQuery(lineName);
    QSqlQuery q(db);
    run(q, lookup.sql, lookup.values, Tr::tr("looking up the line"));
    if (!q.next())
        throw cli::EExitError(ExitUnknownLine, Tr::tr("no line is named \"%1\"").arg(storage::shownValue(lineName)));
    return q.value(0).toString();
}

QList<Line> loadLines(QSqlDatabase& db, const QString& lineId)
{
    QSqlQuery q(db);
    if (lineId.isEmpty())
        run(q, QStringLiteral("select line_id, line_name from tab_line_info"), {}, Tr::tr("reading the lines"));
    else
        run(q, QStringLiteral("select line_id, line_name from tab_line_info where line_id = ?"), {lineId},
            Tr::tr("reading the lines"));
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
        run(q, sql, {}, Tr::tr("reading the device register"));
    else
        run(q, sql + QStringLiteral(" where line_id = ?"), {lineId}, Tr::tr("reading the device register"));
    QList<Device> devices;
    while (q.next()) {
        if (q.value(0).isNull())
            continue;  // a register row without a product number matches no reading
        devices << Device{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
    }
    return devices;
}

namespace {

// Where a device's readings stand in the order the analysis takes them: by
// time, then by id. Only the stored text's own form ('YYYY-MM-DD HH:MM:SS')
// orders like its moment.
struct FedAt {
    Stamp stamp = 0;
    qint64 id = 0;
};

bool comesAfter(const storage::StoredReading& r, Stamp stamp, const FedAt& last)
{
    return r.stamp.size() == 19 && (stamp > last.stamp || (stamp == last.stamp && r.id > last.id));
}

}  // namespace

struct PeriodTally::State {
    State(QSqlDatabase& db, const Period& period, const QString& lineId, int stillDays)
        : period(period), lineId(lineId), tally(period, loadLines(db, lineId), loadRegister(db, lineId), stillDays)
    { }

    storage::ReadScope scope(storage::ReadOrder order, qint64 afterId) const
    {
        return storage::ReadScope{.before = period.to.addDays(1), .lineId = lineId, .afterId = afterId, .order = order};
    }
    void feed(const storage::StoredReading& stored, Stamp stamp)
    {
        Reading reading{stamp, stored.count, stored.battery};
        if (reading.stamp == 0)
            reading.timeText = QString::fromUtf8(stored.stamp);
        else
            fedAt[stored.product] = FedAt{stamp, stored.id};
        tally.add(stored.product, reading);
        lastId = std::max(lastId, stored.id);
    }

    Period period;
    QString lineId;
    Tally tally;
    QHash<QString, FedAt> fedAt;  // product -> its last reading taken
    qint64 lastId = 0;
};

PeriodTally::PeriodTally(QSqlDatabase& db, const Period& period, const QString& lineId, int stillDays,
                         const std::function<void(qint64)>& progress)
    : m(std::make_unique<State>(db, period, lineId, stillDays))
{
    // Everything before the period comes too, for each device's last reading
    // before it and for the counters that stood still since long before it
    // (the tally keeps only what those judgements need).
    qint64 n = 0;
    try {
        storage::streamReadings(db, m->scope(storage::ReadOrder::Time, 0), [&](const storage::StoredReading& stored) {
            m->feed(stored, stampFromText(stored.stamp));
            if (progress && ++n % 100000 == 0)
                progress(n);
        });
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(ExitDatabase, Tr::tr("reading the discharge records: %1").arg(e.message()));
    }
}

PeriodTally::~PeriodTally() = default;

bool PeriodTally::catchUp(QSqlDatabase& db)
{
    // Looked at before any is taken, so that a refusal leaves the tally as it was.
    struct Appended {
        qint64 id;
        QString product;
        std::optional<qint64> count;
        QString battery;
        QByteArray text;
        Stamp stamp;
    };
    std::vector<Appended> appended;
    QHash<QString, FedAt> fedAt;
    bool inOrder = true;
    try {
        storage::streamReadings(db, m->scope(storage::ReadOrder::Table, m->lastId),
                                [&](const storage::StoredReading& stored) {
                                    if (!inOrder)
                                        return;
                                    const Stamp stamp = stampFromText(stored.stamp);
                                    auto at = fedAt.find(stored.product);
                                    if (at == fedAt.end())
                                        at = fedAt.insert(stored.product, m->fedAt.value(stored.product));
                                    if (stamp == 0 || !comesAfter(stored, stamp, *at)) {
                                        inOrder = false;
                                        return;
                                    }
                                    *at = FedAt{stamp, stored.id};
                                    appended.push_back({stored.id, stored.product, stored.count, stored.battery,
                                                        stored.stamp.toByteArray(), stamp});
                                });
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(ExitDatabase, Tr::tr("reading the discharge records: %1").arg(e.message()));
    }
    if (!inOrder)
        return false;
    for (const Appended& a : appended) {
        storage::StoredReading stored;
        stored.id = a.id;
        stored.product = a.product;
        stored.count = a.count;
        stored.battery = a.battery;
        stored.stamp = a.text;
        m->feed(stored, a.stamp);
    }
    return true;
}

analysis::Report PeriodTally::finish(qint64 jump) const
{
    return m->tally.finish(jump);
}

qint64 PeriodTally::readingsSeen() const
{
    return m->tally.readingsSeen();
}

qint64 PeriodTally::lastId() const
{
    return m->lastId;
}

QList<Point> deviceSeries(QSqlDatabase& db, const Period& period, const DeviceRow& device)
{
    QList<Point> points;
    if (device.track.hasBaseline)
        points << Point{device.track.baselineStamp, device.track.baselineCount};
    // A server's moment as the stored text, whatever the session's DateStyle:
    // a QDateTime made by Qt's driver for each costs most of the time. Only
    // moments of the years 1 to 9999 have a text of this form, and only they
    // fall within a period.
    const QString moment = storage::engineOf(db) == storage::Engine::Postgres
        ? QStringLiteral("to_char(take_date, 'YYYY-MM-DD HH24:MI:SS')")
        : QStringLiteral("take_date");
    QSqlQuery q(db);
    run(q,
        QStringLiteral("select charge_time, %1 from tab_charge"
                       " where produ_id = ? and take_date >= ? and take_date < ? order by take_date")
            .arg(moment),
        {device.device.product, storage::dateBound(period.from), storage::dateBound(period.to.addDays(1))},
        Tr::tr("reading a device's records"));
    while (q.next()) {
        const Stamp stamp = stampOf(q.value(1));
        const auto c = countOf(q.value(0));
        if (c && stamp > 0)  // a time that is not a moment has no place on the time axis
            points << Point{stamp, *c};
    }
    return points;
}

}  // namespace report
