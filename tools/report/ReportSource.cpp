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
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>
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
    // The report reads; it never writes, not even what a writing open adds.
    connection.setReadOnly(true);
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
    QString sql = QStringLiteral("select produ_id, line_id, tow_name, ABC from tab_id_name");
    QStringList values;
    if (!lineId.isEmpty()) {
        sql += QStringLiteral(" where line_id = ?");
        values << lineId;
    }
    QList<Device> devices;
    try {
        storage::forEachTextRow(db, sql, values, 4, [&](std::span<const QString> row) {
            if (row[0].isNull())
                return;  // a register row without a product number matches no reading
            devices << Device{row[0], row[1], row[2], row[3]};
        });
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(ExitDatabase, Tr::tr("%1: %2").arg(Tr::tr("reading the device register"), e.message()));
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

bool comesAfter(const storage::RawReading& r, Stamp stamp, const FedAt& last)
{
    return r.stamp.size() == 19 && (stamp > last.stamp || (stamp == last.stamp && r.id > last.id));
}

// The products read, found by the engine's bytes without making a text of
// them for every reading: each with its key in the tally and its last
// reading taken. Readings come in the table's order, products mixed, so each
// lookup is one visit to memory out of the cache: a product number as short
// as they are is kept in its slot, which fills one cache line.
class Products {
public:
    struct Product {
        int key = 0;
        FedAt fedAt;
    };

    static size_t hashOf(QByteArrayView bytes) { return qHash(bytes); }
    // Asks for the slot where the product of that hash is looked for first,
    // so that it is in the cache by the time it is: the lookups of readings
    // a few places apart then wait for memory together, not one after another.
    void prefetch(size_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
    }

    // The product of those bytes, or null when none was read.
    Product* find(QByteArrayView bytes) { return find(bytes, hashOf(bytes)); }
    Product* find(QByteArrayView bytes, size_t hash)
    {
        if (m_slots.empty())
            return nullptr;
        const size_t mask = m_slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& s = m_slots[at];
            if (s.size < 0)
                return nullptr;
            if (s.hash == hash && s.size == bytes.size()
                && std::memcmp(textOf(s), bytes.data(), size_t(bytes.size())) == 0)
                return &s.product;
        }
    }
    // Found again after another is added.
    Product& add(QByteArrayView bytes, int key)
    {
        if (2 * (m_count + 1) > m_slots.size())
            grow();
        Slot s;
        s.hash = qHash(bytes);
        s.product = Product{key, FedAt{}};
        s.size = qint32(bytes.size());
        if (bytes.size() <= qsizetype(sizeof s.bytes)) {
            std::copy(bytes.begin(), bytes.end(), s.bytes);
        } else {
            s.text = qint32(m_long.size());
            m_long.push_back(bytes.toByteArray());
        }
        ++m_count;
        return place(s).product;
    }

private:
    struct alignas(64) Slot {
        size_t hash = 0;
        Product product;
        qint32 size = -1;  // -1: empty
        qint32 text = 0;  // in m_long, when longer than bytes
        char bytes[16] = {};
    };
    const char* textOf(const Slot& s) const
    {
        return s.size <= qint32(sizeof s.bytes) ? s.bytes : m_long[size_t(s.text)].constData();
    }
    Slot& place(const Slot& s)
    {
        const size_t mask = m_slots.size() - 1;
        size_t at = s.hash & mask;
        while (m_slots[at].size >= 0)
            at = (at + 1) & mask;
        return m_slots[at] = s;
    }
    void grow()
    {
        std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(std::max<size_t>(64, 2 * m_slots.size())));
        for (const Slot& s : old)
            if (s.size >= 0)
                place(s);
    }

    std::vector<Slot> m_slots;  // open addressing
    std::vector<QByteArray> m_long;  // the product numbers too long for a slot
    size_t m_count = 0;
};

}  // namespace

struct PeriodTally::State {
    State(QSqlDatabase& db, const Period& period, const QString& lineId, int stillDays)
        : period(period), lineId(lineId), stillDays(stillDays), lines(loadLines(db, lineId)),
          devices(loadRegister(db, lineId))
    {
    }

    storage::ReadScope scope(storage::ReadOrder order, qint64 afterId) const
    {
        return storage::ReadScope{.before = period.to.addDays(1), .lineId = lineId, .afterId = afterId, .order = order};
    }
    // Nothing taken yet.
    void restart()
    {
        tally = std::make_unique<Tally>(period, lines, devices, stillDays);
        products = Products();
        lastId = 0;
    }
    Products::Product& productOf(QByteArrayView bytes, size_t hash)
    {
        if (Products::Product* p = products.find(bytes, hash))
            return *p;
        return products.add(bytes, tally->keyOf(QString::fromUtf8(bytes)));
    }
    FedAt fedAt(QByteArrayView product)
    {
        const Products::Product* p = products.find(product);
        return p ? p->fedAt : FedAt{};
    }
    const QString& batteryOf(QByteArrayView bytes)
    {
        // Battery states are a handful of words: the last one's text is kept.
        if (bytes.isNull()) {
            battery = QString();
            batteryBytes = QByteArray();
        } else if (batteryBytes.isNull() || bytes.size() != batteryBytes.size()
                   || std::memcmp(bytes.data(), batteryBytes.constData(), size_t(bytes.size())) != 0) {
            batteryBytes = bytes.toByteArray();
            battery = QString::fromUtf8(bytes);
        }
        return battery;
    }
    // Takes the next reading of its product; with `check`, only when it comes
    // after the last one taken of it (false: nothing taken).
    bool feed(const storage::RawReading& r, bool check) { return feed(r, check, Products::hashOf(r.product)); }
    bool feed(const storage::RawReading& r, bool check, size_t productHash)
    {
        const Stamp stamp = stampFromText(r.stamp);
        Products::Product& p = productOf(r.product, productHash);
        Reading reading{stamp, r.count, batteryOf(r.battery)};
        if (stamp == 0) {
            reading.timeText = QString::fromUtf8(r.stamp);
            reading.id = r.id;
        } else {
            if (check && !comesAfter(r, stamp, p.fedAt))
                return false;
            p.fedAt = FedAt{stamp, r.id};
        }
        tally->add(p.key, reading);
        lastId = std::max(lastId, r.id);
        return true;
    }
    // Every reading of the scope in `order`; false when one came before the
    // last one taken of its product (the tally is then half fed).
    bool read(storage::RawReadingStream& stream, storage::ReadOrder order, const std::function<void(qint64)>& progress,
              qint64& n)
    {
        const bool check = order == storage::ReadOrder::Table;
        bool inOrder = true;
        stream.run([&](std::span<const storage::RawReading> rows) {
            // Each product's slot is asked for kAhead readings before it is
            // looked up.
            constexpr size_t kAhead = 8;
            std::array<size_t, 2 * kAhead> hashes{};
            const auto ask = [&](size_t i) {
                const size_t hash = Products::hashOf(rows[i].product);
                products.prefetch(hash);
                hashes[i % hashes.size()] = hash;
            };
            for (size_t i = 0; i < std::min(kAhead, rows.size()); ++i)
                ask(i);
            for (size_t i = 0; i < rows.size(); ++i) {
                if (i + kAhead < rows.size())
                    ask(i + kAhead);
                if (!feed(rows[i], check, hashes[i % hashes.size()])) {
                    inOrder = false;
                    return false;
                }
                if (progress && ++n % 100000 == 0)
                    progress(n);
            }
            return true;
        });
        return inOrder;
    }

    Period period;
    QString lineId;
    int stillDays;
    QList<analysis::Line> lines;
    QList<Device> devices;
    std::unique_ptr<Tally> tally;
    Products products;
    qint64 lastId = 0;
    QByteArray batteryBytes;
    QString battery;
};

PeriodTally::PeriodTally(QSqlDatabase& db, const Period& period, const QString& lineId, int stillDays,
                         const std::function<void(qint64)>& progress)
    : m(std::make_unique<State>(db, period, lineId, stillDays))
{
    // Everything before the period comes too, for each device's last reading
    // before it and for the counters that stood still since long before it
    // (the tally keeps only what those judgements need). One line's by
    // product, through the product index; every line's in the table's own
    // order, the engine's cheapest read, which is each product's time order
    // as long as its readings were appended as they were taken; when one
    // was not, the period is worked out again in time order.
    qint64 n = 0;
    try {
        // The engine begins to read (a server to scan) while the tally is made.
        const storage::ReadOrder order = lineId.isEmpty() ? storage::ReadOrder::Table : storage::ReadOrder::Product;
        bool inOrder = true;
        {
            storage::RawReadingStream stream(db, m->scope(order, 0));
            m->restart();
            inOrder = m->read(stream, order, progress, n);
        }
        if (!inOrder) {
            storage::RawReadingStream stream(db, m->scope(storage::ReadOrder::Time, 0));
            m->restart();
            m->read(stream, storage::ReadOrder::Time, progress, n);
        }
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
        QByteArray product;
        std::optional<qint64> count;
        QByteArray battery;
        QByteArray stamp;
    };
    std::vector<Appended> appended;
    QHash<QByteArray, FedAt> fedAt;
    bool inOrder = true;
    try {
        storage::streamRawReadings(db, m->scope(storage::ReadOrder::Table, m->lastId),
                                   [&](std::span<const storage::RawReading> rows) {
                                       for (const storage::RawReading& r : rows) {
                                           const Stamp stamp = stampFromText(r.stamp);
                                           const QByteArray product = r.product.toByteArray();
                                           auto at = fedAt.find(product);
                                           if (at == fedAt.end())
                                               at = fedAt.insert(product, m->fedAt(r.product));
                                           if (stamp == 0 || !comesAfter(r, stamp, *at)) {
                                               inOrder = false;
                                               return false;
                                           }
                                           *at = FedAt{stamp, r.id};
                                           appended.push_back({r.id, product, r.count, r.battery.toByteArray(),
                                                               r.stamp.toByteArray()});
                                       }
                                       return true;
                                   });
    } catch (const storage::EDatabaseError& e) {
        throw cli::EExitError(ExitDatabase, Tr::tr("reading the discharge records: %1").arg(e.message()));
    }
    if (!inOrder)
        return false;
    for (const Appended& a : appended)
        m->feed(storage::RawReading{a.id, a.product, a.count, a.battery, a.stamp}, false);
    return true;
}

analysis::Report PeriodTally::finish(qint64 jump) const
{
    return m->tally->finish(jump);
}

qint64 PeriodTally::readingsSeen() const
{
    return m->tally->readingsSeen();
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
