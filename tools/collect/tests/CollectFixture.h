// A database for velmora-collect's tests, on SQLite or on the PostgreSQL test
// server: our schema, one power line and a register that knows some devices.
#pragma once

#include "AdoConnection.h"
#include "DownloadProtocol.h"
#include "Schema.h"
#include "SqlText.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace collect::testing {

using storage::Engine;

struct Row {
    QString produ;
    int count = 0;
    QString battery;
    QString stamp;  // 'YYYY-MM-DD HH:MM:SS' on both engines
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << r.produ.toStdString() << ' ' << r.count << ' ' << r.battery.toStdString() << ' '
              << r.stamp.toStdString();
}

// Our schema without rows, in a scratch database of the storage test support.
class TestDb {
public:
    explicit TestDb(Engine engine) : m_db(engine) { m_db.makeFixture(false); }

    QString target() const { return m_db.where(); }
    Engine engine() const { return m_db.engine(); }

    void exec(const QStringList& statements) const { storage::testing::execOn(target(), statements); }

    // Registers devices on line "L1" (线路一), towers T1, T2, ...
    void registerDevices(const std::vector<int32_t>& ids) const
    {
        QStringList s{QStringLiteral("insert into tab_line_info (line_id, line_name) values ('L1', '线路一')")};
        int tower = 0;
        for (int32_t id : ids)
            s << QStringLiteral(
                     "insert into tab_id_name (produ_id, line_id, tow_name, ABC) values ('%1', 'L1', 'T%2', 'A')")
                     .arg(QString::fromStdString(download::deviceIdText(id)))
                     .arg(++tower);
        exec(s);
    }

    // The database refuses every new reading, or accepts them again.
    void refuseReadings(bool refuse) const
    {
        const storage::testing::Refusal refusal{.name = QStringLiteral("refuse_readings"),
                                                .table = QStringLiteral("tab_charge"),
                                                .reason = QStringLiteral("readings refused for the test")};
        if (refuse)
            storage::testing::refuseWrites(target(), refusal);
        else
            storage::testing::allowWrites(target(), refusal);
    }

    // Every row of the readings table, in the order stored.
    std::vector<Row> rows() const
    {
        std::vector<Row> out;
        const QString name = QStringLiteral("collect_rows");
        {
            QSqlDatabase db = storage::openToolDatabase(target(), name, false);
            QSqlQuery q(db);
            const QString stamp = engine() == Engine::Sqlite
                ? QStringLiteral("take_date")
                : QStringLiteral("to_char(take_date, 'YYYY-MM-DD HH24:MI:SS')");
            if (!q.exec(QStringLiteral("select produ_id, charge_time, bett_con, %1 from tab_charge order by id")
                            .arg(stamp)))
                throw std::runtime_error(q.lastError().text().toStdString());
            while (q.next())
                out.push_back(
                    {q.value(0).toString(), q.value(1).toInt(), q.value(2).toString(), q.value(3).toString()});
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }

private:
    storage::testing::TestDatabase m_db;
};

// A case run on each engine, with a fresh database and a connection to it.
class EngineTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        OnEachEngine::SetUp();
        if (IsSkipped())
            return;
        db = std::make_unique<TestDb>(GetParam());
        connection.setDatabase(db->target());
    }
    std::unique_ptr<TestDb> db;
    storage::TADOConnection connection;
};

// When the tests say the frames arrived.
inline const QDateTime kReceived(QDate(2026, 3, 4), QTime(5, 6, 7));

// The rows a frame of these records stored at `stamp` must give.
inline std::vector<Row> expectedRows(const std::vector<download::ChargeRecord>& records, const QString& stamp)
{
    std::vector<Row> out;
    for (const auto& r : records)
        out.push_back({QString::fromStdString(download::deviceIdText(r.DeviceId)), r.DischargeCount,
                       r.BatteryFlag ? QStringLiteral("预警") : QStringLiteral("正常"), stamp});
    return out;
}

}  // namespace collect::testing
