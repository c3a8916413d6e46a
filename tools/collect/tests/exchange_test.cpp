// The collect service against the handheld over a pseudo-terminal pair, with the
// window's port layer and exchange: what is stored, when "done" is sent, and
// what the record page then lists. The pauses are skipped here; the program
// tests run with the real ones.
#include "CollectFixture.h"

#include "AdoConnection.h"
#include "AdoQuery.h"
#include "ChargeQuery.h"
#include "CollectService.h"
#include "Handheld.h"
#include "Pty.h"
#include "TComm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace collect;
using namespace collect::testing;
using download::testing::Pty;
using download::testing::spinUntil;

namespace {

class ExchangeTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        service = std::make_unique<CollectService>(
            connection, comm,
            CollectServiceHooks{[this](const std::string& line) { log.push_back(line); }, [](unsigned) {},
                                [] { return kReceived; }});
        service->open(pty.slaveName);
        pty.closeSlave();
    }
    void TearDown() override { comm.StopComm(); }

    // One exchange of the handheld, served by the collect service meanwhile.
    download::handheld::Outcome play(const std::vector<download::ChargeRecord>& records, int doneTimeoutMs = 3000)
    {
        download::handheld::Outcome outcome;
        std::atomic<bool> finished{false};
        std::thread handheld([&] {
            download::handheld::Options o;
            o.runTimeoutMs = 3000;
            o.doneTimeoutMs = doneTimeoutMs;
            outcome = download::handheld::playExchange(pty.master, download::buildDataFrame(records), o);
            finished = true;
        });
        spinUntil([&] { return finished.load(); }, 20000);
        handheld.join();
        // The chunk after the frame (none) and any late log lines.
        spinUntil([] { return false; }, 150);
        return outcome;
    }

    bool logged(const std::string& start) const
    {
        for (const auto& l : log)
            if (l.rfind(start, 0) == 0)
                return true;
        return false;
    }

    download::TComm comm;
    Pty pty;
    std::vector<std::string> log;
    std::unique_ptr<CollectService> service;
};

}  // namespace

TEST_P(ExchangeTest, FramesOf1And9And255RecordsReachTheRecordPage)
{
    const auto records = download::handheld::sampleRecords(255);
    db->registerDevices({records[0].DeviceId, records[1].DeviceId});
    std::vector<Row> all;
    std::vector<download::ChargeRecord> sent;
    for (int n : {1, 9, 255}) {
        SCOPED_TRACE(n);
        // Each frame starts at the register's first device, so frames differ in length and bytes.
        std::vector<download::ChargeRecord> frame(records.begin(), records.begin() + n);
        if (n == 9)
            frame[8].DischargeCount = 9999;
        log.clear();
        const auto outcome = play(frame);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        const auto expected = expectedRows(frame, QStringLiteral("2026-03-04 05:06:07"));
        all.insert(all.end(), expected.begin(), expected.end());
        EXPECT_EQ(db->rows(), all);
        EXPECT_TRUE(logged("已保存" + std::to_string(n) + "条记录到数据库"));
        EXPECT_EQ(logged("设备" + download::deviceIdText(records[2].DeviceId) + "未登记"), n > 2);
        sent.insert(sent.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(service->framesStored(), 3);

    // The record page's query component over the view with its join.
    storage::TADOQuery query;
    query.setConnection(&connection);
    const auto bound =
        records::recordQuery(kReceived.addDays(-1), kReceived.addDays(1), records::noFilter(), records::noFilter());
    query.setSQL(bound.sql);
    query.setParameters(bound.values);
    query.setDateTimeFields(records::dateTimeFields());
    query.Open();
    ASSERT_EQ(query.RecordCount(), int(sent.size()));
    int registered = 0;
    for (query.First(); !query.Eof(); query.Next()) {
        const QString produ = query.FieldValue(QStringLiteral("produ_id")).toString();
        const bool known = produ == QString::fromStdString(download::deviceIdText(records[0].DeviceId))
            || produ == QString::fromStdString(download::deviceIdText(records[1].DeviceId));
        registered += known;
        EXPECT_EQ(query.FieldValue(QStringLiteral("line_name")).toString(), known ? "线路一" : "")
            << produ.toStdString();
        EXPECT_EQ(query.FieldValue(QStringLiteral("tow_name")).isNull(), !known) << produ.toStdString();
        EXPECT_EQ(query.FieldValue(QStringLiteral("take_date")).toDateTime(), kReceived);
    }
    EXPECT_EQ(registered, 5);  // the first device in every frame, the second in two
    query.Close();

    // Filtered by the line: the registered devices only.
    const auto line =
        records::recordQuery(kReceived.addDays(-1), kReceived.addDays(1), QStringLiteral("L1"), records::noFilter());
    query.setSQL(line.sql);
    query.setParameters(line.values);
    query.Open();
    EXPECT_EQ(query.RecordCount(), 5);
    query.Close();
}

// Refused by the database: no "done", nothing stored; the handheld sends the
// frame again and it is stored once; a repeat after a lost "done" is answered
// and not stored again.
TEST_P(ExchangeTest, NoDoneUntilKeptThenOnceOnly)
{
    const auto frame = download::handheld::sampleRecords(9);
    db->refuseReadings(true);
    auto outcome = play(frame, 800);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.message.find("timed out waiting for 'done'"), std::string::npos) << outcome.message;
    EXPECT_TRUE(db->rows().empty());
    EXPECT_TRUE(logged("保存失败："));
    EXPECT_TRUE(logged("不发送'done'"));
    EXPECT_FALSE(logged("发送字符串'done'给手持机"));
    EXPECT_TRUE(logged("解析接收到的数据："));  // the readings still show in the log

    db->refuseReadings(false);
    log.clear();
    outcome = play(frame);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(db->rows().size(), 9u);

    log.clear();
    outcome = play(frame);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_TRUE(logged("重复的数据包："));
    EXPECT_EQ(db->rows(), expectedRows(frame, QStringLiteral("2026-03-04 05:06:07")));
    EXPECT_EQ(service->framesStored(), 1);
}

TEST_P(ExchangeTest, BadChecksumStoresAndAnswersNothing)
{
    auto bytes = download::buildDataFrame(download::handheld::sampleRecords(9));
    bytes.back() = static_cast<uint8_t>(bytes.back() + 1);
    pty.write("req");
    ASSERT_EQ(pty.read(3, 3000), "run");
    pty.write(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(pty.read(1, 600), "");
    EXPECT_TRUE(logged("数据校验错误"));
    EXPECT_TRUE(db->rows().empty());
    EXPECT_EQ(service->framesStored(), 0);
}

VELMORA_ON_EACH_ENGINE(ExchangeTest);
