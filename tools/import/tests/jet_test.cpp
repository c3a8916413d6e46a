// The old desk's Jet database (old-desk.mdb, its exact content in
// old-desk.json) imported on both engines: into an empty database, into one
// that already holds data of its own, twice, and as a dry run; then the record
// page's query and the report on what came in.
#include "AdoConnection.h"
#include "AdoQuery.h"
#include "ChargeQuery.h"
#include "ImportTesting.h"
#include "JetFile.h"
#include "ReadingCheck.h"
#include "Sheet.h"

#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <malloc.h>
#include <sys/types.h>

namespace importer::testing {
namespace {

const QString kDesk = dataFile(QStringLiteral("old-desk.mdb"));

using JetTest = EngineTest;

TEST_P(JetTest, EmptyDatabaseReceivesExactlyTheFixturesContent)
{
    const QStringList indexes = indexDefinitions(where());
    ASSERT_TRUE(indexes.join(u'\n').contains(QStringLiteral("tab_charge"))) << indexes.join(u'\n').toStdString();
    const Outcome run = attempt(jetRequest(kDesk, where()));
    ASSERT_EQ(run.code, ExitOk) << run.error.toStdString();
    // The readings' indexes, built anew after the rows, are the ones the
    // schema gives, and the engine finds them whole.
    EXPECT_EQ(indexDefinitions(where()), indexes);
    if (GetParam() == Engine::Sqlite) {
        EXPECT_EQ(rows(where(), QStringLiteral("pragma integrity_check")), QStringList{QStringLiteral("ok")});
    }
    EXPECT_EQ(lineRows(where()), expected(QStringLiteral("lines")));
    EXPECT_EQ(deviceRows(where()), expected(QStringLiteral("devices")));
    EXPECT_EQ(customerRows(where()), expected(QStringLiteral("customer")));
    EXPECT_EQ(readingRows(where()), expected(QStringLiteral("readings")));

    EXPECT_EQ(linesStarting(run.summary, QStringLiteral("放电记录")),
              QStringList{QStringLiteral("放电记录 charge_rec：读取 500，导入 498，已存在 0，拒绝 2")});
    EXPECT_EQ(linesStarting(run.summary, QStringLiteral("拒绝")),
              (QStringList{QStringLiteral("拒绝 charge_rec ID=49：没有采集时间"),
                           QStringLiteral("拒绝 charge_rec ID=435：没有产品编号")}));
    EXPECT_EQ(linesStarting(run.summary, QStringLiteral("设备")),
              QStringList{QStringLiteral("设备 tab_id_name：读取 93，导入 93，已存在 0，拒绝 0")});
    EXPECT_TRUE(run.summary.contains(QStringLiteral("未导入的表：tab_log、Sheet1")));
    EXPECT_EQ(run.summary.last(), QStringLiteral("已写入数据库。"));
}

TEST_P(JetTest, SecondImportAddsNothingAndCountsEverythingPresent)
{
    ASSERT_EQ(attempt(jetRequest(kDesk, where())).code, ExitOk);
    const QStringList first = everything(where());
    const Outcome again = attempt(jetRequest(kDesk, where()));
    ASSERT_EQ(again.code, ExitOk) << again.error.toStdString();
    EXPECT_EQ(everything(where()), first);
    EXPECT_EQ(linesStarting(again.summary, QStringLiteral("线路 ")),
              QStringList{QStringLiteral("线路 tab_line_info：读取 4，导入 0，已存在 4，拒绝 0")});
    EXPECT_EQ(linesStarting(again.summary, QStringLiteral("设备 ")),
              QStringList{QStringLiteral("设备 tab_id_name：读取 93，导入 0，已存在 93，拒绝 0")});
    EXPECT_EQ(linesStarting(again.summary, QStringLiteral("客户信息 ")),
              QStringList{QStringLiteral("客户信息 tab_cust_info：读取 1，导入 0，已存在 1，拒绝 0")});
    EXPECT_EQ(linesStarting(again.summary, QStringLiteral("放电记录 ")),
              QStringList{QStringLiteral("放电记录 charge_rec：读取 500，导入 0，已存在 498，拒绝 2")});
}

TEST_P(JetTest, DryRunGivesTheSameSummaryAndWritesNothing)
{
    Request request = jetRequest(kDesk, where());
    request.dryRun = true;
    const QStringList indexes = indexDefinitions(where());
    const Outcome dry = attempt(request);
    ASSERT_EQ(dry.code, ExitOk) << dry.error.toStdString();
    EXPECT_TRUE(everything(where()).isEmpty());
    EXPECT_EQ(indexDefinitions(where()), indexes);
    EXPECT_EQ(dry.summary.last(), QStringLiteral("试运行（--dry-run）：没有写入任何数据。"));

    request.dryRun = false;
    const Outcome real = attempt(request);
    ASSERT_EQ(real.code, ExitOk);
    EXPECT_EQ(dry.summary.mid(0, dry.summary.size() - 1), real.summary.mid(0, real.summary.size() - 1));
}

// A shared database that already holds another desk's line "1" and one of
// the fixture's devices at another place.
TEST_P(JetTest, IntoAnOccupiedDatabaseLinesAreMappedAndConflictsKept)
{
    exec({QStringLiteral("insert into tab_line_info (line_id, line_name) values ('1', '其他台的线路'), "
                         "('7', '220kV南山线')"),
          QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values "
                         "('201901010005', '7', '099号', 'C')"),
          QStringLiteral("insert into tab_cust_info (cust_name, \"add\", tel_num) values ('另一客户', '地址', '1')"),
          QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) values "
                         "('201901010005', 1, '正常', '2019-01-01 00:00:00')")});
    const Outcome run = attempt(jetRequest(kDesk, where()));
    ASSERT_EQ(run.code, ExitOk) << run.error.toStdString();

    // Line 1 of the desk gets a new id; 220kV南山线 is the target's 7; the
    // others come as they are.
    EXPECT_EQ(
        lineRows(where()),
        (QStringList{QStringLiteral("1|其他台的线路"), QStringLiteral("7|220kV南山线"),
                     QStringLiteral("10|110kV东郊线"), QStringLiteral("3|35kV 河口线"), QStringLiteral("9|备用线")}));
    EXPECT_EQ(linesStarting(run.summary, QStringLiteral("映射")).size(), 2) << run.summary.join(u'\n').toStdString();

    // Every device of the desk's line 1 follows it to 10, of line 2 to 7;
    // the device registered elsewhere stays as it was, listed as a conflict.
    QStringList devices;
    for (const QString& d : expected(QStringLiteral("devices"))) {
        QStringList f = d.split(u'|');
        if (f[0] == QLatin1String("201901010005"))
            continue;
        if (f[1] == QLatin1String("1"))
            f[1] = QStringLiteral("10");
        else if (f[1] == QLatin1String("2"))
            f[1] = QStringLiteral("7");
        devices << f.join(u'|');
    }
    devices.prepend(QStringLiteral("201901010005|7|099号|C"));
    EXPECT_EQ(deviceRows(where()), devices);
    const QStringList conflicts = linesStarting(run.summary, QStringLiteral("冲突"));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_TRUE(conflicts[0].contains(QStringLiteral("201901010005"))) << conflicts[0].toStdString();
    EXPECT_TRUE(conflicts[0].contains(QStringLiteral("“099号”"))) << conflicts[0].toStdString();

    // The customer record stays the target's; every reading comes in.
    EXPECT_EQ(customerRows(where()), QStringList{QStringLiteral("另一客户|地址|1")});
    EXPECT_EQ(linesStarting(run.summary, QStringLiteral("拒绝 tab_cust_info")).size(), 1);
    EXPECT_EQ(readingRows(where()),
              QStringList{QStringLiteral("201901010005|1|正常|2019-01-01 00:00:00")}
                  + expected(QStringLiteral("readings")));

    // And a second time nothing more.
    const QStringList first = everything(where());
    ASSERT_EQ(attempt(jetRequest(kDesk, where())).code, ExitOk);
    EXPECT_EQ(everything(where()), first);
}

// What the window's record page and the report then make of it.
TEST_P(JetTest, RecordQueryAndReportRunOnTheImportedData)
{
    ASSERT_EQ(attempt(jetRequest(kDesk, where())).code, ExitOk);

    // The readings of line 1's devices, as the view joins them (the device
    // registered twice gives its readings twice, as the old desk's view did).
    QMultiHash<QString, QString> lineOf;
    for (const QString& d : expected(QStringLiteral("devices")))
        lineOf.insert(d.section(u'|', 0, 0), d.section(u'|', 1, 1));
    qsizetype onLine1 = 0;
    for (const QString& r : expected(QStringLiteral("readings")))
        onLine1 += lineOf.values(r.section(u'|', 0, 0)).count(QStringLiteral("1"));
    ASSERT_GT(onLine1, 0);

    storage::TADOConnection connection;
    connection.setConnectionString(storage::buildConnectionString(where()));
    storage::TADOQuery scratch;
    scratch.setConnection(&connection);
    const QString line = records::lineFilterFor(QStringLiteral("110kV东郊线"), scratch);
    EXPECT_EQ(line, QStringLiteral("1"));
    // The page's query ends at 00:00 of its end day: the day after the last reading.
    storage::TADOQuery query;
    query.setConnection(&connection);
    query.setDateTimeFields(records::dateTimeFields());
    const records::BoundQuery q =
        records::recordQuery(QDateTime(QDate(1999, 12, 31), QTime(12, 0)), QDateTime(QDate(2024, 9, 1), QTime(12, 0)),
                             line, records::noFilter());
    query.setSQL(q.sql);
    query.setParameters(q.values);
    query.Open();
    EXPECT_EQ(query.RecordCount(), onLine1);
    query.Close();
    connection.Close();

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("report.xlsx"));
    QProcess report;
    report.start(QStringLiteral(VELMORA_REPORT_EXE),
                 {QStringLiteral("--from"), QStringLiteral("1999-01-01"), QStringLiteral("--to"),
                  QStringLiteral("2024-12-31"), QStringLiteral("--database"), where(), out});
    ASSERT_TRUE(report.waitForFinished(60000));
    ASSERT_EQ(report.exitCode(), 0) << report.readAllStandardError().toStdString();
    // The report's summary sheet counts every imported reading in its totals.
    const QList<sheet::Sheet> sheets = sheet::readSheets(out);
    ASSERT_FALSE(sheets.isEmpty());
    EXPECT_EQ(sheets[0].name, QStringLiteral("汇总"));
    ASSERT_FALSE(sheets[0].rows.isEmpty());
    const sheet::Row& totals = sheets[0].rows.last();
    ASSERT_GE(totals.cells.size(), 4);
    EXPECT_EQ(totals.cells[0].toString(), QStringLiteral("合计"));
    EXPECT_EQ(totals.cells[3].toDouble(), 498.0) << "readings";
}

VELMORA_ON_EACH_ENGINE(JetTest);

// The readings table is found by its columns; --readings-table chooses, and
// a name that does not fit stops before anything is written.
TEST(ReadingsTable, FoundByItsColumnsOrNamed)
{
    JetFile file(kDesk);
    EXPECT_EQ(readingsTable(file, {}).name, QStringLiteral("charge_rec"));
    EXPECT_EQ(readingsTable(file, QStringLiteral("CHARGE_REC")).name, QStringLiteral("charge_rec"));
    struct Case {
        const char* named;
        ExitCode code;
        const char* says;
    } cases[] = {
        {"tab_log", ExitChoice, "表 tab_log 缺少放电记录的列 charge_time、bett_con"},
        {"no_such", ExitChoice, "没有名为 no_such 的放电记录表（其他表：charge_rec、tab_log、Sheet1）"},
        {"tab_id_name", ExitChoice, "没有名为 tab_id_name 的放电记录表"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        try {
            readingsTable(file, QString::fromUtf8(c.named));
            ADD_FAILURE() << "no error";
        } catch (const cli::EExitError& e) {
            EXPECT_EQ(e.exitCode(), c.code);
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.message().toStdString();
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("old-desk.mdb："))) << e.message().toStdString();
        }
    }
}

TEST(ReadingsTable, NoTableWithTheColumnsListsTheOthers)
{
    // The same file with the count column renamed: no table holds all four.
    QFile source(kDesk);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    const QByteArray from = QByteArray::fromRawData(reinterpret_cast<const char*>(u"charge_time"), 22);
    const QByteArray to = QByteArray::fromRawData(reinterpret_cast<const char*>(u"charge_tima"), 22);
    ASSERT_EQ(bytes.count(from), 1);
    bytes.replace(from, to);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("renamed.mdb"));
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(bytes);
    copy.close();

    JetFile file(path);
    try {
        readingsTable(file, {});
        ADD_FAILURE() << "no error";
    } catch (const cli::EExitError& e) {
        EXPECT_EQ(e.exitCode(), ExitSource);
        EXPECT_EQ(e.message(),
                  QStringLiteral("renamed.mdb：没有含 produ_id、charge_time、bett_con、take_date 列的"
                                 "放电记录表（其他表：charge_rec、tab_log、Sheet1）"));
    }
}

// The processes this one has started and not yet waited for.
QList<pid_t> childProcesses()
{
    QList<pid_t> children;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (list.open(QIODevice::ReadOnly))
            for (const QByteArray& pid : list.readAll().split(' '))
                if (!pid.trimmed().isEmpty())
                    children << pid_t(pid.trimmed().toInt());
    }
    return children;
}

// libmdb runs in a process of its own, bounded in memory and processor
// time: on the damaged file on which it reads for ever (as it does once the
// heap's fresh bytes are set, see program_test.cpp), the bound it meets ends
// the reading with one line naming the file and what stopped it, and the
// import stores nothing.
TEST(JetReader, StoppedByItsBoundsWithOneLineAndNothingStored)
{
    QFile source(kDesk);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    bytes[59859] = 45;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crashing.mdb"));
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(bytes);
    copy.close();
    storage::testing::TestDatabase db{Engine::Sqlite};
    db.makeFixture(true);
    const QStringList before = everything(db.where());

    // The memory bound, met as the library takes ever more.
    mallopt(M_PERTURB, 255);
    JetFile::setLimits(JetLimits{qint64(64) << 20, 30});
    const Outcome run = attempt(jetRequest(path, db.where()));
    mallopt(M_PERTURB, 0);
    JetFile::setLimits({});
    EXPECT_EQ(run.code, ExitSource);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer sees the first read out of bounds and ends the process.
    EXPECT_EQ(run.error, QStringLiteral("crashing.mdb：libmdb 读取时崩溃（文件已损坏），没有写入任何数据"));
#else
    EXPECT_EQ(run.error,
              QStringLiteral("crashing.mdb：libmdb 读取时用尽了 64 MB 内存的限制（文件已损坏），没有写入任何数据"));
#endif
    EXPECT_EQ(everything(db.where()), before);

    // The processor-time bound and a crash, as the system ends the process
    // for them (the library's endless loops take memory too, and meet that
    // bound first).
    for (const auto& [signal, says] :
         {std::pair(SIGXCPU, "old-desk.mdb：libmdb 读取 10 秒处理器时间没有结果（文件已损坏），没有写入任何数据"),
          std::pair(SIGSEGV, "old-desk.mdb：libmdb 读取时崩溃（文件已损坏），没有写入任何数据")}) {
        SCOPED_TRACE(signal);
        JetFile file(kDesk);
        const QList<pid_t> children = childProcesses();
        ASSERT_EQ(children.size(), 1);
        ASSERT_EQ(::kill(children[0], signal), 0);
        try {
            JetFile::Cursor cursor(file, *file.table(QStringLiteral("tab_line_info")), {0});
            cursor.next();
            ADD_FAILURE() << "no error";
        } catch (const JetError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(says));
        }
        EXPECT_TRUE(childProcesses().isEmpty());
    }
}

// A row of a readings table as it is checked: a count must be a whole
// number within the readings' 32 bits, a time a stored one or a text of a
// stamp, a text within what is read of it.
TEST(ReadingCheck, TheRowsValuesDecideTheReadingOrTheRefusal)
{
    using Kind = JetValue::Kind;
    const JetValue product{Kind::Text, 0, 0, "201901010001"};
    const JetValue battery{Kind::Text, 0, 0, "正常"};
    const JetValue time{Kind::Moment, 0, 45535.5, {}};
    auto whole = [](qint64 n) { return JetValue{Kind::Whole, n, 0, {}}; };
    auto text = [](const char* t) { return JetValue{Kind::Text, 0, 0, t}; };
    struct Case {
        const char* name;
        JetValue values[4];
        const char* refusal;  // empty: taken
        const char* count;  // as stored when taken; empty: NULL
    } cases[] = {
        {"a whole count", {product, whole(7), battery, time}, "", "7"},
        {"no count", {product, {}, battery, time}, "", ""},
        {"a count as text", {product, text(" 12 "), battery, time}, "", "12"},
        {"the largest count", {product, whole(2147483647), battery, time}, "", "2147483647"},
        {"the smallest count", {product, whole(-2147483648LL), battery, time}, "", "-2147483648"},
        {"a count beyond 32 bits",
         {product, whole(2147483648LL), battery, time},
         "放电次数“2147483648”超出范围（应在 -2147483648 至 2147483647 之间）",
         ""},
        {"a text count beyond 32 bits",
         {product, text("99999999999"), battery, time},
         "放电次数“99999999999”超出范围（应在 -2147483648 至 2147483647 之间）",
         ""},
        {"a real count beyond 32 bits",
         {product, JetValue{Kind::Real, 0, 3e9, {}}, battery, time},
         "放电次数“3000000000”超出范围（应在 -2147483648 至 2147483647 之间）",
         ""},
        {"a count that is no number", {product, text("十二"), battery, time}, "放电次数“十二”不是整数", ""},
        {"a count with a fraction",
         {product, JetValue{Kind::Real, 0, 1.5, {}}, battery, time},
         "放电次数“1.5”不是整数",
         ""},
        {"no product number", {{}, whole(1), battery, time}, "没有产品编号", ""},
        {"no time", {product, whole(1), battery, {}}, "没有采集时间", ""},
        {"a time as text", {product, whole(1), battery, text("2024-08-31 12:00:00")}, "", "1"},
        {"a time that is none", {product, whole(1), battery, text("明天")}, "采集时间“明天”无效", ""},
        {"a memo beyond what is read",
         {product, whole(1), JetValue{Kind::TooLong, 9000, 0, {}}, time},
         "bett_con 过长（9000 字节，超过读取的上限 8192 字节）",
         ""},
        {"a battery text longer than its column",
         {product, whole(1), text("正常正常正常正常正常正常正常正常正常正常正常"), time},
         "bett_con 长 22 个字符，超过数据库中的 20 个",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reading r;
        const QString why = checkReading(c.values, ReadingSizes{20, 20}, r);
        EXPECT_EQ(why, QString::fromUtf8(c.refusal));
        if (!why.isNull())
            continue;
        EXPECT_EQ(r.product, QByteArray("201901010001"));
        EXPECT_EQ(r.stamp, QByteArray("2024-08-31 12:00:00"));
        EXPECT_EQ(r.count ? QByteArray::number(*r.count) : QByteArray(), QByteArray(c.count));
    }
}

// Jet date-times are read from their stored number: the library's own
// formatting gives nothing before 1899-12-30 and after about 2700.
TEST(JetDateTime, FromTheStoredNumber)
{
    struct Case {
        double stored;
        const char* expected;  // empty: invalid
    } cases[] = {
        {0.0, "1899-12-30 00:00:00"},
        {1.0, "1899-12-31 00:00:00"},
        {36585.999988426, "2000-02-29 23:59:59"},
        {36585.9999999, "2000-03-01 00:00:00"},  // rounds to the next day
        {45535.5, "2024-08-31 12:00:00"},
        {-1.25, "1899-12-29 06:00:00"},  // before day 0 the fraction still counts forward
        {-0.5, "1899-12-30 12:00:00"},
        {-657434.0, "0100-01-01 00:00:00"},
        {2958465.99998843, "9999-12-31 23:59:59"},
        {2958466.0, ""},
        {1.0e7, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const QString t = JetValue{JetValue::Kind::Moment, 0, c.stored, {}}.text();
        if (*c.expected == 0)
            EXPECT_TRUE(t.isNull()) << t.toStdString();
        else
            EXPECT_EQ(t, QString::fromLatin1(c.expected));
    }
}

}  // namespace
}  // namespace importer::testing
