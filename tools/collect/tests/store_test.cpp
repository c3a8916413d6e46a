// Storing a checked frame: row by row on both engines, whole or not at all,
// repeats recognised from the table (also by two collectors at once), and a
// database that comes back after a failure.
#include "CollectFixture.h"

#include "AdoConnection.h"
#include "Handheld.h"
#include "ReadingStore.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <thread>

using namespace collect;
using namespace collect::testing;

namespace {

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
        const StoreResult r = store.store(frame, at);
        ASSERT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
        EXPECT_EQ(r.rows, n);
        const auto expected = expectedRows(frame, storage::storedDateTime(at));
        all.insert(all.end(), expected.begin(), expected.end());
        EXPECT_EQ(db->rows(), all);
        at = at.addSecs(1);
    }
    // The register knows the first two devices only. Sent again much later,
    // the same readings are new ones.
    const std::vector<download::ChargeRecord> mixed(records.begin(), records.begin() + 3);
    const StoreResult r = store.store(mixed, at.addSecs(kRepeatWindowSeconds));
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
    ASSERT_EQ(store.store(frame, kReceived).kind, StoreResult::Stored);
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
    StoreResult r = store.store(frame, kReceived);
    EXPECT_EQ(r.kind, StoreResult::Failed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(db->rows().empty());

    db->refuseReadings(false);
    r = store.store(frame, kReceived.addSecs(20));
    ASSERT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
    r = store.store(frame, kReceived.addSecs(40));
    EXPECT_EQ(r.kind, StoreResult::Duplicate);
    EXPECT_EQ(r.storedAt.toString(QStringLiteral("HH:mm:ss")), "05:06:27");
    EXPECT_EQ(db->rows(), expectedRows(frame, "2026-03-04 05:06:27"));
}

// One record the database refuses in the middle of a frame: none of the
// frame's records stay.
TEST_P(StoreTest, OneRefusedRecordKeepsNoneOfTheFrame)
{
    auto frame = download::handheld::sampleRecords(9);
    frame[5].DischargeCount = 4242;
    storage::testing::refuseWrites(db->target(), {.name = QStringLiteral("refuse_4242"),
                                                  .table = QStringLiteral("tab_charge"),
                                                  .column = QStringLiteral("charge_time"),
                                                  .value = QStringLiteral("4242"),
                                                  .reason = QStringLiteral("count 4242 refused")});
    ReadingStore store(connection);
    const StoreResult r = store.store(frame, kReceived);
    EXPECT_EQ(r.kind, StoreResult::Failed);
    EXPECT_TRUE(r.error.contains("count 4242 refused")) << r.error.toStdString();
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
            const StoreResult r = store.store(frame, kReceived);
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
            const StoreResult r = store.store(frame, kReceived);
            reader.join();
            EXPECT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
        }
    }
    QSqlDatabase::removeDatabase(editor);
    EXPECT_EQ(db->rows().size(), 255u);
}

// A repeat is told from the table: the frame's records, each as often as
// the frame holds it, stamped within the ten minutes up to its arrival. Each
// case stores the frame an hour after the one before, out of every other
// case's window.
TEST_P(StoreTest, RepeatsFromTheTable)
{
    using Records = std::vector<download::ChargeRecord>;
    const Records frame = download::handheld::sampleRecords(9);
    struct Case {
        const char* name;
        qint64 laterSeconds;
        std::function<Records()> probe;
        bool repeat;
    };
    const auto same = [&] { return frame; };
    const Case cases[] = {
        {"the same frame at once", 0, same, true},
        {"the same frame after 9:59", 599, same, true},
        {"the same frame after 10:00", 600, same, false},
        {"the clock set back 5 s", -5, same, false},
        {"one count differs", 1,
         [&] {
             Records r = frame;
             r[4].DischargeCount = static_cast<uint16_t>(r[4].DischargeCount + 1);
             return r;
         },
         false},
        {"one battery state differs", 1,
         [&] {
             Records r = frame;
             r[0].BatteryFlag = r[0].BatteryFlag ? 0 : 1;
             return r;
         },
         false},
        {"a part of the frame", 1, [&] { return Records(frame.begin() + 2, frame.begin() + 5); }, true},
        {"the frame and one more reading", 1,
         [&] {
             Records r = frame;
             r.push_back(download::handheld::sampleRecords(10).back());
             return r;
         },
         false},
        {"a reading twice, stored once", 1,
         [&] {
             Records r = frame;
             r.push_back(frame[3]);
             return r;
         },
         false},
    };
    ReadingStore store(connection);
    std::size_t rows = 0;
    QDateTime at = kReceived;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        at = at.addSecs(3600);
        ASSERT_EQ(store.store(frame, at).kind, StoreResult::Stored);
        rows += frame.size();
        const Records probe = c.probe();
        const StoreResult r = store.store(probe, at.addSecs(c.laterSeconds));
        ASSERT_NE(r.kind, StoreResult::Failed) << r.error.toStdString();
        EXPECT_EQ(r.kind == StoreResult::Duplicate, c.repeat);
        if (c.repeat)
            EXPECT_EQ(r.storedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), storage::storedDateTime(at));
        else
            rows += probe.size();
        EXPECT_EQ(db->rows().size(), rows);
    }
}

// Two collectors handed the same frames at the same moment (a look and an
// insert each): every frame is stored by one and recognised by the other.
TEST_P(StoreTest, TwoCollectorsAtOnceStoreEachFrameOnce)
{
    constexpr int kFrames = 20;
    std::barrier start(2);
    auto serve = [&](std::vector<StoreResult::Kind>& kinds, QString& error) {
        storage::TADOConnection own;
        own.setConnectionString(storage::buildConnectionString(db->target()));
        ReadingStore store(own);
        auto records = download::handheld::sampleRecords(9);
        for (int i = 0; i < kFrames; ++i) {
            for (auto& r : records)
                r.DischargeCount = static_cast<uint16_t>(r.DischargeCount + 1);
            start.arrive_and_wait();
            const StoreResult r = store.store(records, kReceived);
            kinds.push_back(r.kind);
            if (r.kind == StoreResult::Failed)
                error = r.error;
        }
    };
    std::vector<StoreResult::Kind> a;
    std::vector<StoreResult::Kind> b;
    QString errorA;
    QString errorB;
    std::thread other([&] { serve(b, errorB); });
    serve(a, errorA);
    other.join();
    EXPECT_TRUE(errorA.isEmpty()) << errorA.toStdString();
    EXPECT_TRUE(errorB.isEmpty()) << errorB.toStdString();
    ASSERT_EQ(a.size(), std::size_t(kFrames));
    ASSERT_EQ(b.size(), std::size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((a[i] == StoreResult::Stored) + (b[i] == StoreResult::Stored), 1);
        EXPECT_EQ((a[i] == StoreResult::Duplicate) + (b[i] == StoreResult::Duplicate), 1);
    }
    EXPECT_EQ(db->rows().size(), std::size_t(kFrames * 9));
}

VELMORA_ON_EACH_ENGINE(StoreTest);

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
        const StoreResult r = store.store(frame, kReceived);
        EXPECT_EQ(r.kind, StoreResult::Failed);
        EXPECT_TRUE(r.error.contains(QStringLiteral("locked"))) << r.error.toStdString();
        lock.exec(QStringLiteral("rollback"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    // Closed after the failure: the next frame connects, and the file is gone.
    EXPECT_FALSE(connection.Connected());
    StoreResult r = store.store(frame, kReceived);
    EXPECT_EQ(r.kind, StoreResult::Failed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_FALSE(QFile::exists(db.target())) << "velmora-collect must never create a database";

    ASSERT_TRUE(QFile::rename(away, db.target()));
    r = store.store(frame, kReceived);
    ASSERT_EQ(r.kind, StoreResult::Stored) << r.error.toStdString();
    EXPECT_EQ(db.rows().size(), 2u);
}
