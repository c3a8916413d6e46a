// Storing a checked frame: row by row on both engines, whole or not at all,
// repeats recognised, and a database that comes back after a failure.
#include "CollectFixture.h"

#include "AdoConnection.h"
#include "Handheld.h"
#include "ReadingStore.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace collect;
using namespace collect::testing;

namespace {

QByteArray frameOf(const std::vector<download::ChargeRecord>& records)
{
    const auto f = download::buildDataFrame(records);
    return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size()));
}

using StoreTest = EngineTest;

}  // namespace

TEST_P(StoreTest, EveryRecordOfAFrameRowByRow)
{
    const auto records = download::handheld::sampleRecords(255);
    db->registerDevices({records[0].DeviceId, records[1].DeviceId});
    ReadingStore store(connection);
    std::vector<Row> all;
    QDateTime at = kReceived;
    for (int n : {1, 9, 255, 0}) {
        SCOPED_TRACE(n);
        const std::vector<download::ChargeRecord> frame(records.end() - n, records.end());
        const StoreResult r = store.store(frameOf(frame), frame, at);
        ASSERT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
        EXPECT_EQ(r.rows, n);
        const auto expected = expectedRows(frame, storage::storedDateTime(at));
        all.insert(all.end(), expected.begin(), expected.end());
        EXPECT_EQ(db->rows(), all);
        at = at.addSecs(1);
    }
    // The register knows the first two devices only.
    const std::vector<download::ChargeRecord> mixed(records.begin(), records.begin() + 3);
    const StoreResult r = store.store(frameOf(mixed), mixed, at);
    ASSERT_EQ(r.kind, StoreResult::Stored);
    QString error;
    EXPECT_EQ(store.unregistered(mixed, error),
              QStringList{QString::fromStdString(download::deviceIdText(records[2].DeviceId))});
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

TEST_P(StoreTest, EdgeValuesAreStoredAsTheLogShowsThem)
{
    const std::vector<download::ChargeRecord> frame = {
        {-1, 65535, 0xFF, 0}, {0, 0, 0, 0}, {download::deviceIdOf(99, 12, 31, 9999), 1, 1, 0}};
    ReadingStore store(connection);
    ASSERT_EQ(store.store(frameOf(frame), frame, kReceived).kind, StoreResult::Stored);
    const auto rows = db->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"20000101-0001", 65535, "预警", "2026-03-04 05:06:07"}));
    EXPECT_EQ(rows[1].produ, "200001010000");
    EXPECT_EQ(rows[2].produ, "209912319999");
}

// A refused insert keeps nothing of the frame; the same frame goes in once
// the database accepts it again, and only once.
TEST_P(StoreTest, RefusedFrameKeepsNothingAndGoesInLater)
{
    const auto frame = download::handheld::sampleRecords(9);
    ReadingStore store(connection);
    db->refuseReadings(true);
    StoreResult r = store.store(frameOf(frame), frame, kReceived);
    EXPECT_EQ(r.kind, StoreResult::Failed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(db->rows().empty());

    db->refuseReadings(false);
    r = store.store(frameOf(frame), frame, kReceived.addSecs(20));
    ASSERT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
    r = store.store(frameOf(frame), frame, kReceived.addSecs(40));
    EXPECT_EQ(r.kind, StoreResult::Duplicate);
    EXPECT_EQ(r.firstStoredAt, kReceived.addSecs(20));
    EXPECT_EQ(db->rows(), expectedRows(frame, "2026-03-04 05:06:27"));
}

// One record the database refuses in the middle of a frame: none of the
// frame's records stay.
TEST_P(StoreTest, OneRefusedRecordKeepsNoneOfTheFrame)
{
    auto frame = download::handheld::sampleRecords(9);
    frame[5].DischargeCount = 4242;
    db->exec({GetParam() == Engine::Sqlite
                  ? QStringLiteral("create trigger refuse_4242 before insert on tab_charge when new.charge_time = 4242 "
                                   "begin select raise(abort, 'count 4242 refused'); end")
                  : QStringLiteral("alter table tab_charge add constraint no_4242 check (charge_time <> 4242)")});
    ReadingStore store(connection);
    const StoreResult r = store.store(frameOf(frame), frame, kReceived);
    EXPECT_EQ(r.kind, StoreResult::Failed);
    EXPECT_TRUE(r.error.contains(GetParam() == Engine::Sqlite ? "count 4242 refused" : "no_4242"))
        << r.error.toStdString();
    EXPECT_TRUE(db->rows().empty());
}

// Desks at work on the same database: one in the middle of reading the
// records, one editing the register in a transaction not yet posted. The frame
// waits for the reader as the window would, and goes in whole.
TEST_P(StoreTest, DesksReadingAndEditingMeanwhile)
{
    const auto frame = download::handheld::sampleRecords(255);
    db->registerDevices({frame[0].DeviceId});
    ReadingStore store(connection);
    const QString editor = QStringLiteral("desk_editing");
    {
        QSqlDatabase desk = storage::openToolDatabase(db->target(), editor, false);
        QSqlQuery edit(desk);
        if (GetParam() == Engine::Postgres) {
            ASSERT_TRUE(edit.exec(QStringLiteral("begin")));
            ASSERT_TRUE(edit.exec(QStringLiteral("update tab_id_name set tow_name = 'T9'")));
            ASSERT_TRUE(edit.exec(QStringLiteral("select * from v_charge_info")));
            const StoreResult r = store.store(frameOf(frame), frame, kReceived);
            EXPECT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
            ASSERT_TRUE(edit.exec(QStringLiteral("commit")));
        } else {
            // A read transaction keeps its shared lock until it ends; the
            // collect service's commit waits for it.
            std::atomic<bool> reading{false};
            std::thread reader([&] {
                sqlite3* h = nullptr;
                sqlite3_open_v2(db->target().toUtf8().constData(), &h, SQLITE_OPEN_READWRITE, nullptr);
                sqlite3_exec(h, "begin; select count(*) from v_charge_info;", nullptr, nullptr, nullptr);
                reading = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                sqlite3_exec(h, "commit", nullptr, nullptr, nullptr);
                sqlite3_close(h);
            });
            while (!reading)
                std::this_thread::yield();
            const StoreResult r = store.store(frameOf(frame), frame, kReceived);
            reader.join();
            EXPECT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
        }
    }
    QSqlDatabase::removeDatabase(editor);
    EXPECT_EQ(db->rows().size(), 255u);
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         storage::testing::engineName);

// The database file gone away and put back: the failure names the cause and
// the next frame connects afresh.
TEST(StoreSqlite, DatabaseBackAfterItWasGone)
{
    TestDb db(Engine::Sqlite);
    storage::TADOConnection connection;
    connection.setConnectionString(storage::buildConnectionString(db.target()));
    connection.setBusyTimeout(100);
    connection.Open();
    ReadingStore store(connection);
    const auto frame = download::handheld::sampleRecords(2);
    const QString away = db.target() + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(db.target(), away));
    // The open handle still reaches the moved file; make it fail by locking it.
    {
        QSqlDatabase other = storage::openToolDatabase(away, QStringLiteral("locker"), false);
        QSqlQuery lock(other);
        ASSERT_TRUE(lock.exec(QStringLiteral("begin exclusive")));
        const StoreResult r = store.store(frameOf(frame), frame, kReceived);
        EXPECT_EQ(r.kind, StoreResult::Failed);
        EXPECT_TRUE(r.error.contains(QStringLiteral("locked"))) << r.error.toStdString();
        lock.exec(QStringLiteral("rollback"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    // Closed after the failure: the next frame connects, and the file is gone.
    EXPECT_FALSE(connection.Connected());
    StoreResult r = store.store(frameOf(frame), frame, kReceived);
    EXPECT_EQ(r.kind, StoreResult::Failed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(QFile::exists(db.target())) << "velmora-collect must never create a database";

    ASSERT_TRUE(QFile::rename(away, db.target()));
    r = store.store(frameOf(frame), frame, kReceived);
    ASSERT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
    EXPECT_EQ(db.rows().size(), 2u);
}

TEST(RecentFrames, TenMinuteWindow)
{
    struct Case {
        const char* name;
        qint64 laterSeconds;
        bool sameBytes;
        bool repeat;
    };
    const Case cases[] = {
        {"same frame at once", 0, true, true},        {"same frame after 9:59", 599, true, true},
        {"same frame after 10:00", 600, true, false}, {"other frame at once", 0, false, false},
        {"clock set back", -5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecentFrames recent;
        recent.remember(QByteArray("data\x08\x00"
                                   "abcdefgh!",
                                   15),
                        kReceived);
        const QByteArray probe = c.sameBytes ? QByteArray("data\x08\x00"
                                                          "abcdefgh!",
                                                          15)
                                             : QByteArray("data\x08\x00"
                                                          "abcdefgX!",
                                                          15);
        const QDateTime at = recent.storedAt(probe, kReceived.addSecs(c.laterSeconds));
        EXPECT_EQ(at.isValid(), c.repeat);
    }
}
