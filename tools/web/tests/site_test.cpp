// The web view's pages called as the server calls them: the same numbers and
// findings as the report's workbook for the same period, on both engines;
// hostile names shown as text; bad requests refused; the database never
// written; new readings seen; a period worked out once however many ask.
#include "DatabaseError.h"
#include "DemoTesting.h"
#include "Schema.h"
#include "Site.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using storage::Engine;
using storage::testing::TestDatabase;
using web::Request;
using web::Response;

// Path and query are given as plain text, not percent-encoded, so tests can put a name such as
// P<b>1 straight into a path.
Request get(const QString& path, const QList<QPair<QString, QString>>& query = {})
{
    Request r;
    r.method = "GET";
    r.path = path;
    r.query = query;
    r.clientAddress = QStringLiteral("127.0.0.1");
    return r;
}

// Counts the wakes given to handle() and lets a test wait for them.
class Waker {
public:
    web::Wake wake()
    {
        // The closure holds the Waker by address, so a Waker has to outlive the wakes still owed
        // to it. The count is kept under the mutex because a wake may come from another thread
        // than the one waiting.
        return [this] {
            const std::lock_guard lock(m_mutex);
            ++m_calls;
            // Notified with the mutex still held: a waiter cannot leave waitFor until this closure
            // has let go of it, so a Waker on the stack, as in answer(), is not destroyed while
            // notify_all is still running.
            m_done.notify_all();
        };
    }
    bool waitFor(int calls)
    {
        std::unique_lock lock(m_mutex);
        // The predicate looks at the count, so a wake that came before the wait began is not
        // missed. After 120 seconds the result is false, which turns a lost wake into a failed
        // test instead of a hang.
        return m_done.wait_for(lock, std::chrono::seconds(120), [&] { return m_calls >= calls; });
    }
    int calls()
    {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_calls = 0;
};

// The answer as a browser gets it: handled again after the wake when the
// site had to work the period out first.
Response answer(web::Site& site, const Request& r)
{
    Waker waker;
    // An empty optional means the answer is not ready and a wake will follow; a value is final,
    // whether it is a page, a redirect or an error. Tests that care about the difference call
    // handle() themselves.
    std::optional<Response> first = site.handle(r, QStringLiteral("组长"), waker.wake());
    if (first)
        return *first;
    EXPECT_TRUE(waker.waitFor(1)) << "never woken";
    std::optional<Response> second = site.handle(r, QStringLiteral("组长"), waker.wake());
    EXPECT_TRUE(second.has_value()) << "woken, but still not ready";
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a missing answer
    // is recorded by the EXPECT above and a blank Response lets the caller carry on.
    return second.value_or(Response{});
}

QString text(const Response& r)
{
    return QString::fromUtf8(r.body);
}

QJsonObject jsonOf(const Response& r)
{
    EXPECT_TRUE(r.contentType.startsWith("application/json")) << r.contentType.constData();
    // A body that does not parse gives an empty object, so later lookups yield empty strings and
    // zeros and fail in the caller's own checks.
    return QJsonDocument::fromJson(r.body).object();
}

QByteArray header(const Response& r, const QByteArray& name)
{
    // Header names are compared without regard to case, as HTTP has it. The first match wins, and
    // a header that is absent reads the same as an empty one.
    for (const auto& [k, v] : r.headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return QByteArray();
}

QString unescapeHtml(QString s)
{
    // Tags go before the entities are decoded; the other way round, a name shown as &lt;b&gt;
    // would turn into a tag and be removed with them.
    s.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // The ampersand comes last, so that nothing is decoded twice: &amp;lt; has to become the text
    // &lt; and not a bare angle bracket.
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}

// The body rows of the page's table of that class, each cell as text.
QList<QStringList> tableRows(const QString& html, const QString& tableClass)
{
    // The class must be the tag's only attribute and match to the letter; a table written in
    // another way is reported as missing.
    const int start = html.indexOf(QStringLiteral("<table class=\"%1\">").arg(tableClass));
    EXPECT_GE(start, 0) << "no table " << tableClass.toStdString();
    if (start < 0)
        return {};
    const int body = html.indexOf(QStringLiteral("<tbody>"), start);
    const int end = html.indexOf(QStringLiteral("</tbody>"), body);
    const QString rows = html.mid(body, end - body);
    QList<QStringList> out;
    // The dot does not match a line break here, so a row is found only when its markup stands on a
    // single line, and the same goes for a cell. The lazy groups stop at the first closing tag.
    static const QRegularExpression rowRe(QStringLiteral("<tr[^>]*>(.*?)</tr>"));
    // Heading cells count as cells too, so a row that opens with a th keeps its name in column 0.
    static const QRegularExpression cellRe(QStringLiteral("<t[dh][^>]*>(.*?)</t[dh]>"));
    for (auto row = rowRe.globalMatch(rows); row.hasNext();) {
        QStringList cells;
        const QString inner = row.next().captured(1);
        for (auto c = cellRe.globalMatch(inner); c.hasNext();)
            cells << unescapeHtml(c.next().captured(1));
        out << cells;
    }
    return out;
}

// A sheet's rows as velmora-report wrote them, read back by openpyxl, every
// cell as text (numbers without a fraction, date-times 'YYYY-MM-DD HH:MM:SS',
// an empty cell empty).
QList<QStringList> sheetRows(const QString& workbook, const QString& sheet)
{
    // With -c, sys.argv[1] and sys.argv[2] are the workbook and the sheet name, so neither needs
    // quoting inside the script. json.dumps writes pure ASCII with escapes, which brings Chinese
    // text through the pipe whatever the locale. The checks in cell() come before str(), which
    // would give "None" for an empty cell and "5.0" for a count of 5.
    static const char* script = R"(
import json, sys, datetime, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])[sys.argv[2]]
def cell(v):
    if v is None: return ""
    if isinstance(v, datetime.datetime): return v.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(v, float) and v.is_integer(): return str(int(v))
    return str(v)
print(json.dumps([[cell(v) for v in row] for row in ws.iter_rows(values_only=True)]))
)";
    QProcess p;
    p.start(QStringLiteral(VELMORA_SYSTEM_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(script), workbook, sheet});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QStringList cells;
        for (const QJsonValue& c : row.toArray())
            cells << c.toString();
        rows << cells;
    }
    return rows;
}

void runReport(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(VELMORA_REPORT_EXE), args);
    // A failed ASSERT leaves this function only; the calling test goes on and fails again when it
    // reads the workbook.
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Tables are compared as one string, a line for each row, so the comparison covers the order of
// the rows as well, and a mismatch prints readable text.
QString joined(const QList<QStringList>& rows)
{
    QStringList lines;
    for (const QStringList& r : rows)
        lines << r.join(QStringLiteral(" | "));
    return lines.join(u'\n');
}

// The tests that wait for a change to be noticed pass 100 for watchMs; the others keep 1000.
web::SiteSettings settingsFor(const QString& where, int watchMs = 1000)
{
    web::SiteSettings s;
    s.location = where;
    s.watchMs = watchMs;
    return s;
}

// ---------------------------------------------------------------------------
// The same period as the report, value by value.

using SiteDemoTest = storage::testing::OnEachEngine;

TEST_P(SiteDemoTest, OverviewAndFindingsAreTheReportsSheets)
{
    TestDatabase database(GetParam());
    demo::DemoOptions options;
    options.readings = 20000;
    options.now = demo::testing::demoNow();
    demo::testing::makeDemo(database, options);
    // Both ends of the period are spelled out for the report and for the site alike, so the
    // comparison does not hang on the defaults of either.
    const QDate to = options.now.date();
    const QDate from = to.addMonths(-6);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    web::Site site(settingsFor(database.where()));

    QString someLine;
    // The empty name stands for all lines and must come first: its pass stores the first line
    // found in the workbook in someLine, and the second pass puts that name in place of "<first>".
    for (const QString& line : {QString(), QStringLiteral("<first>")}) {
        QString lineName = line;
        if (line == QLatin1String("<first>"))
            lineName = someLine;
        SCOPED_TRACE(lineName.isEmpty() ? std::string("all lines") : lineName.toStdString());
        const QString out = dir.filePath(QStringLiteral("report-%1.xlsx").arg(lineName.isEmpty() ? 0 : 1));
        QStringList args{QStringLiteral("--database"), database.where(),       QStringLiteral("--from"),
                         from.toString(Qt::ISODate),   QStringLiteral("--to"), to.toString(Qt::ISODate)};
        if (!lineName.isEmpty())
            args << QStringLiteral("--line") << lineName;
        runReport(args << out);
        QList<QStringList> summary = sheetRows(out, QStringLiteral("汇总"));
        QList<QStringList> findings = sheetRows(out, QStringLiteral("异常"));
        ASSERT_GE(summary.size(), 2) << joined(summary).toStdString();
        summary.removeFirst();  // the titles
        // The whole sheet is kept as text for the failure messages, because summary itself is cut
        // down next.
        const QString sheet = joined(summary);
        // The rows up to the totals, whose time-less readings below are not compared.
        while (!summary.isEmpty() && summary.back().value(0) != QStringLiteral("合计"))
            summary.removeLast();
        ASSERT_FALSE(summary.isEmpty()) << sheet.toStdString();
        // The first six columns are the line's name and its five numbers, the same five that are
        // read from the API below.
        for (QStringList& row : summary)
            row = row.mid(0, 6);
        // The unregistered devices' row stands before the totals even where
        // none was read (one line's report reads only its own devices).
        ASSERT_GE(summary.size(), 2) << sheet.toStdString();
        EXPECT_EQ(summary[summary.size() - 2].value(0), QStringLiteral("未登记设备")) << sheet.toStdString();
        findings.removeFirst();
        ASSERT_FALSE(findings.isEmpty());
        // Set in the first pass only. The summary's front row is a registered line, because the
        // row of unregistered devices stands directly before the totals.
        if (someLine.isEmpty())
            someLine = summary.front().value(0);

        QList<QPair<QString, QString>> query{{QStringLiteral("from"), from.toString(Qt::ISODate)},
                                             {QStringLiteral("to"), to.toString(Qt::ISODate)}};
        if (!lineName.isEmpty())
            query << qMakePair(QStringLiteral("line"), lineName);

        const Response overview = answer(site, get(QStringLiteral("/overview"), query));
        ASSERT_EQ(overview.status, 200) << text(overview).toStdString();
        QList<QStringList> shown = tableRows(text(overview), QStringLiteral("summary"));
        for (QStringList& row : shown)
            row = row.mid(0, 6);  // the newest reading is the page's own column
        EXPECT_EQ(joined(shown), joined(summary));

        const Response list = answer(site, get(QStringLiteral("/findings"), query));
        ASSERT_EQ(list.status, 200);
        EXPECT_EQ(joined(tableRows(text(list), QStringLiteral("findings"))), joined(findings));

        // The API says the same.
        const QJsonObject api = jsonOf(answer(site, get(QStringLiteral("/api/v1/overview"), query)));
        QList<QStringList> apiRows;
        QJsonArray rows = api.value("rows").toArray();
        // The API gives the totals apart from the rows; appended last, they stand where the sheet
        // has them, and the two can be compared as one table.
        rows.append(api.value("total"));
        for (const QJsonValue& v : rows) {
            const QJsonObject o = v.toObject();
            QStringList r{o.value("line_name").toString()};
            // The keys follow the order of the sheet's columns 1 to 5. A key that is absent gives
            // 0, which shows up as a difference wherever the sheet has another number.
            for (const char* k : {"devices", "read", "readings", "increase", "flagged"})
                r << QString::number(o.value(QLatin1String(k)).toInteger());
            apiRows << r;
        }
        EXPECT_EQ(joined(apiRows), joined(summary));
        EXPECT_FALSE(api.value("computed_at").toString().isEmpty());
        const QJsonArray apiFindings =
            jsonOf(answer(site, get(QStringLiteral("/api/v1/findings"), query))).value("findings").toArray();
        // An ASSERT, because the loop below indexes both lists by the size of one of them.
        ASSERT_EQ(apiFindings.size(), findings.size());
        for (int i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(apiFindings[i].toObject().value("produ_id").toString(), findings[i].value(0));
            EXPECT_EQ(apiFindings[i].toObject().value("kind").toString(), findings[i].value(4));
        }

        // A kind chosen: exactly the report's rows of that kind, in its order.
        const QString kind = findings.front().value(4);
        QList<QStringList> ofKind;
        for (const QStringList& f : findings)
            if (f.value(4) == kind)
                ofKind << f;
        const Response filtered =
            answer(site,
                   get(QStringLiteral("/findings"),
                       QList<QPair<QString, QString>>(query) << qMakePair(QStringLiteral("kind"), kind)));
        EXPECT_EQ(joined(tableRows(text(filtered), QStringLiteral("findings"))), joined(ofKind));
    }
}

VELMORA_ON_EACH_ENGINE(SiteDemoTest);

// ---------------------------------------------------------------------------
// A small register of our own, on either engine.

class SiteTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        OnEachEngine::SetUp();
        // A skip in the base class returns from the base's SetUp only, so it has to be asked for
        // here, before a database is made for an engine that is not to be tested.
        if (IsSkipped())
            return;
        database = std::make_unique<TestDatabase>(GetParam());
        database->makeFixture(false);
        // Six readings in all. P<b>1 rises from 10 to 40; P2 and =1+1 rise by one each but have an
        // odd battery text in April; P3 and X%9 have no reading. The names carry markup, commas,
        // quotes, a leading equals sign and a percent sign, and tests below rely on these exact
        // values and counts.
        storage::testing::execOn(
            database->where(),
            {QStringLiteral(
                 "insert into tab_line_info (line_id, line_name) values ('L1', '<script>alert(1)</script>')"),
             QStringLiteral("insert into tab_line_info (line_id, line_name) values ('L2', '东线,\"二\"')"),
             QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values "
                            "('P<b>1', 'L1', 'T\"><img src=x>', 'A'), ('P2', 'L1', 'T10', 'B'),"
                            " ('P3', 'L1', 'T2', 'C'), ('=1+1', 'L2', 'N5', 'A'), ('X%9', 'L2', 'N6', 'A')"),
             QStringLiteral(
                 "insert into tab_charge (produ_id, charge_time, bett_con, take_date) values "
                 "('P<b>1', 10, '正常', '2026-03-01 08:00:00'), ('P<b>1', 40, '正常', '2026-04-01 08:00:00'),"
                 " ('P2', 5, '正常', '2026-03-02 09:00:00'), ('P2', 6, '@SUM(A1)', '2026-04-02 09:00:00'),"
                 " ('=1+1', 3, '正常', '2026-03-03 10:00:00'), ('=1+1', 4, '-2', '2026-04-03 10:00:00')")});
    }

    std::unique_ptr<TestDatabase> database;
    // Covers all six readings of the fixture. A test that adds a reading in July uses a longer
    // period of its own, as this one ends on 30 June.
    const QList<QPair<QString, QString>> period{{QStringLiteral("from"), QStringLiteral("2026-01-01")},
                                                {QStringLiteral("to"), QStringLiteral("2026-06-30")}};
};

TEST_P(SiteTest, NamesFromTheDatabaseAreShownAsText)
{
    web::Site site(settingsFor(database->where()));
    const QString hostile = QStringLiteral("<script>alert(1)</script>");
    const struct {
        QString path;
        QList<QPair<QString, QString>> query;
        // Left empty for the search, which answers with a redirect and is checked by its Location
        // header instead.
        QString shown;  // escaped, must be there
    } cases[] = {
        {QStringLiteral("/overview"), period, QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")},
        {QStringLiteral("/findings"), period, QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")},
        {QStringLiteral("/lines/") + hostile, period, QStringLiteral("T&quot;&gt;&lt;img src=x&gt;")},
        {QStringLiteral("/devices/P<b>1"), period, QStringLiteral("P&lt;b&gt;1")},
        {QStringLiteral("/search"), {{QStringLiteral("q"), QStringLiteral("T\"><img src=x>")}}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Response r = answer(site, get(c.path, c.query));
        const QString body = text(r);
        if (c.path == QLatin1String("/search")) {
            EXPECT_EQ(r.status, 303);  // one tower: straight there
            const QString location = QString::fromUtf8(header(r, "Location"));
            // The line's name becomes part of a path here, so it has to be percent-encoded, not
            // escaped as HTML: the angle bracket turns into %3C, and neither a raw bracket nor a
            // raw quote may be left in the header.
            EXPECT_TRUE(location.startsWith(QStringLiteral("/lines/%3Cscript%3E"))) << location.toStdString();
            EXPECT_FALSE(location.contains(u'<') || location.contains(u'"'));
            continue;
        }
        ASSERT_EQ(r.status, 200) << body.toStdString();
        // Both sides are needed: the escaped form shows that the name is on the page at all, and
        // the checks after it that no raw form of any of the three names slipped in somewhere
        // else, such as a title or a link.
        EXPECT_TRUE(body.contains(c.shown)) << body.toStdString();
        EXPECT_FALSE(body.contains(hostile));
        EXPECT_FALSE(body.contains(QStringLiteral("<img src=x>")));
        EXPECT_FALSE(body.contains(QStringLiteral("<b>1")));
    }
    // The JSON carries the names as they are, as JSON strings.
    const QJsonObject line = jsonOf(answer(site, get(QStringLiteral("/api/v1/lines/") + hostile, period)));
    EXPECT_EQ(line.value("line_name").toString(), hostile);
}

TEST_P(SiteTest, BadRequestsAreRefusedInChinese)
{
    web::Site site(settingsFor(database->where()));
    // A value that cannot be used gives 400 and a path that names nothing gives 404, so the same
    // unknown line is 400 as a parameter and 404 in a path. Dates need two-digit months and days,
    // which is why 2026-1-1 is refused. P2 has only two readings, so its page 2 lies past the end.
    const struct {
        QString path;
        QList<QPair<QString, QString>> query;
        int status;
    } cases[] = {
        {QStringLiteral("/overview"), {{QStringLiteral("from"), QStringLiteral("2026-13-01")}}, 400},
        {QStringLiteral("/overview"), {{QStringLiteral("from"), QStringLiteral("2026-1-1")}}, 400},
        {QStringLiteral("/overview"),
         {{QStringLiteral("to"), QStringLiteral("2026-01-01'; drop table tab_charge")}},
         400},
        {QStringLiteral("/overview"),
         {{QStringLiteral("from"), QStringLiteral("2026-06-02")}, {QStringLiteral("to"), QStringLiteral("2026-06-01")}},
         400},
        {QStringLiteral("/overview"), {{QStringLiteral("line"), QStringLiteral("没有这条线")}}, 400},
        {QStringLiteral("/findings"), {{QStringLiteral("kind"), QStringLiteral("电池")}}, 400},
        {QStringLiteral("/devices/P2"), {{QStringLiteral("page"), QStringLiteral("0")}}, 400},
        {QStringLiteral("/devices/P2"), {{QStringLiteral("page"), QStringLiteral("2")}}, 400},
        {QStringLiteral("/devices/P2"), {{QStringLiteral("page"), QStringLiteral("x")}}, 400},
        {QStringLiteral("/search"), {{QStringLiteral("q"), QString(300, u'x')}}, 400},
        {QStringLiteral("/lines/没有这条线"), {}, 404},
        {QStringLiteral("/lines/"), {}, 404},
        {QStringLiteral("/devices/P9"), {}, 404},
        {QStringLiteral("/devices/"), {}, 404},
        {QStringLiteral("/etc/passwd"), {}, 404},
        {QStringLiteral("/../overview"), {}, 404},
        {QStringLiteral("/api/v1/overview"), {{QStringLiteral("from"), QStringLiteral("yesterday")}}, 400},
        {QStringLiteral("/api/v1/devices/P9"), {}, 404},
        {QStringLiteral("/api/v2/overview"), {}, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Response r = answer(site, get(c.path, c.query));
        EXPECT_EQ(r.status, c.status) << text(r).toStdString();
        // A refusal keeps the form of what was asked for: the API answers with JSON and an error
        // text, a page with Chinese HTML.
        if (c.path.startsWith(QLatin1String("/api/")))
            EXPECT_FALSE(jsonOf(r).value("error").toString().isEmpty());
        else
            EXPECT_TRUE(text(r).contains(c.status == 400 ? QStringLiteral("请求有误") : QStringLiteral("找不到")))
                << text(r).toStdString();
    }
    Request post = get(QStringLiteral("/overview"));
    post.method = "POST";
    EXPECT_EQ(answer(site, post).status, 405);
    // And it still answers.
    EXPECT_EQ(answer(site, get(QStringLiteral("/overview"), period)).status, 200);
    const Response root = answer(site, get(QStringLiteral("/")));
    EXPECT_EQ(root.status, 303);
    EXPECT_EQ(header(root, "Location"), "/overview");
}

TEST_P(SiteTest, DeviceReadingsAsCsvOpenInASpreadsheetAsTheyAre)
{
    web::Site site(settingsFor(database->where()));
    const Response r = answer(site, get(QStringLiteral("/devices/=1+1.csv")));
    ASSERT_EQ(r.status, 200) << text(r).toStdString();
    EXPECT_TRUE(r.contentType.startsWith("text/csv"));
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of the
    // Chinese text. Its three bytes are cut off before the lines are split.
    ASSERT_TRUE(r.body.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(header(r, "Content-Disposition").startsWith("attachment;"));
    const QStringList lines = QString::fromUtf8(r.body.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("产品编号,线路,杆塔,相,读数时间,放电次数,电池状态"));
    // Newest first; a cell a spreadsheet would run as a formula is led by an
    // apostrophe, a name holding a comma or a quote is quoted.
    EXPECT_EQ(lines[1], QStringLiteral("'=1+1,\"东线,\"\"二\"\"\",N5,A,2026-04-03 10:00:00,4,'-2"));
    EXPECT_EQ(lines[2], QStringLiteral("'=1+1,\"东线,\"\"二\"\"\",N5,A,2026-03-03 10:00:00,3,正常"));

    const Response p2 = answer(site, get(QStringLiteral("/devices/P2.csv")));
    // An at sign at the start is led by an apostrophe as well, and the row ends in CR LF.
    EXPECT_TRUE(QString::fromUtf8(p2.body).contains(QStringLiteral(",6,'@SUM(A1)\r\n")));
}

TEST_P(SiteTest, SearchFindsADeviceByItsEndOrATowerAndMatchesNoPattern)
{
    web::Site site(settingsFor(database->where()));
    const auto search = [&](const QString& q) {
        return answer(site, get(QStringLiteral("/search"), {{QStringLiteral("q"), q}}));
    };
    // A search with a single match answers with a redirect to it; several matches, or none, give a
    // page with status 200. The checks below tell the cases apart by that status.
    Response r = search(QStringLiteral("P2"));
    EXPECT_EQ(r.status, 303);
    EXPECT_TRUE(header(r, "Location").startsWith("/devices/P2?"));
    r = search(QStringLiteral("1"));  // P<b>1 and =1+1 end in 1
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(text(r).contains(QStringLiteral("P&lt;b&gt;1")));
    EXPECT_TRUE(text(r).contains(QStringLiteral("=1+1")));
    r = search(QStringLiteral("T10"));
    EXPECT_EQ(r.status, 303);
    // A tower has no page of its own: the redirect leads to its line, with a fragment that names
    // the tower's row.
    EXPECT_TRUE(header(r, "Location").contains("#tower-T10"));
    // LIKE's wildcards are letters here: "%" alone names nothing, "%9" the one device that has it.
    r = search(QStringLiteral("%"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(text(r).contains(QStringLiteral("没有找到")));
    // As a LIKE pattern the underscore would stand for any letter and find P2 alone, which would
    // be a redirect; status 200 shows that it was taken as itself.
    EXPECT_EQ(search(QStringLiteral("_2")).status, 200);
    r = search(QStringLiteral("%9"));
    EXPECT_EQ(r.status, 303);
    // The percent sign in the name has to be written as %25 in the path.
    EXPECT_TRUE(header(r, "Location").startsWith("/devices/X%259?"));
}

TEST_P(SiteTest, ANewReadingShowsOnTheNextLoad)
{
    web::Site site(settingsFor(database->where(), 100));
    // The period runs to the end of the year so that the reading added in July falls inside it.
    const QList<QPair<QString, QString>> query{{QStringLiteral("from"), QStringLiteral("2026-01-01")},
                                               {QStringLiteral("to"), QStringLiteral("2026-12-31")}};
    const auto readingsOf = [&] {
        const QJsonObject o = jsonOf(answer(site, get(QStringLiteral("/api/v1/overview"), query)));
        return o.value("total").toObject().value("readings").toInteger();
    };
    ASSERT_EQ(readingsOf(), 6);
    const Response before = answer(site, get(QStringLiteral("/devices/P2"), query));
    EXPECT_FALSE(text(before).contains(QStringLiteral("2026-07-01 12:00:00")));
    EXPECT_TRUE(text(before).contains(QStringLiteral("计算于")));

    storage::testing::execOn(database->where(),
                             {QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                                             " values ('P2', 9, '正常', '2026-07-01 12:00:00')")});
    // The device page reads the database itself.
    const QJsonObject device = jsonOf(answer(site, get(QStringLiteral("/api/v1/devices/P2"))));
    // P2 had two readings; the third is counted at once, with no waiting and no polling, and comes
    // first because the newest stands on top.
    EXPECT_EQ(device.value("total").toInteger(), 3);
    EXPECT_EQ(device.value("readings").toArray().first().toObject().value("take_date").toString(),
              QStringLiteral("2026-07-01 12:00:00"));
    EXPECT_TRUE(
        text(answer(site, get(QStringLiteral("/devices/P2"), query))).contains(QStringLiteral("2026-07-01 12:00:00")));
    // The overview within the five seconds a collector's reading may take:
    // first what is held, saying that it is being computed again.
    const auto start = std::chrono::steady_clock::now();
    QString page;
    // The page is fetched inside the condition, so after the loop it holds the last one seen,
    // whether the notice appeared or the time ran out. The pause is short because the notice is
    // there only while the work is going on.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)
           && !(page = text(answer(site, get(QStringLiteral("/overview"), query))))
                   .contains(QStringLiteral("正在重新计算")))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(page.contains(QStringLiteral("计算于")));
    EXPECT_TRUE(page.contains(QStringLiteral("正在重新计算")));
    EXPECT_FALSE(page.contains(u'\x01'));
    qint64 readings = 0;
    // Measured from the same start as the loop above, so the notice and the new count together
    // have to arrive within five seconds.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5) && (readings = readingsOf()) != 7)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readings, 7);
    // Brought up to date from the reading appended, not read anew.
    EXPECT_EQ(site.analysesStarted(), 1u);
    EXPECT_GE(site.analysesCaughtUp(), 1u);

    // A reading deleted and a device moved to another tower are seen as well.
    storage::testing::execOn(database->where(),
                             {QStringLiteral("delete from tab_charge where take_date = '2026-07-01 12:00:00'"),
                              QStringLiteral("update tab_id_name set tow_name = 'T77' where produ_id = 'P2'")});
    const auto moved = [&] {
        const QJsonObject o =
            jsonOf(answer(site, get(QStringLiteral("/api/v1/lines/<script>alert(1)</script>"), query)));
        for (const QJsonValue& t : o.value("towers").toArray())
            if (t.toObject().value("tow_name").toString() == QLatin1String("T77"))
                return true;
        return false;
    };
    const auto again = std::chrono::steady_clock::now();
    // The count is fetched on each pass, and the towers are asked for only once it is back to 6.
    // Both changes must have arrived before the loop ends early.
    while (std::chrono::steady_clock::now() - again < std::chrono::seconds(5)
           && ((readings = readingsOf()) != 6 || !moved()))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readings, 6);
    EXPECT_TRUE(moved());
    // A lower bound, as the two statements may be noticed together or one after the other.
    EXPECT_GE(site.analysesStarted(), 2u);
}

// What the pages show of the period, without the time it was worked out;
// *stale: whether one of them said it was being worked out again.
std::string pagesOf(web::Site& site, const QList<QPair<QString, QString>>& period, bool* stale = nullptr)
{
    QStringList shown;
    bool anyStale = false;
    for (const QString& path : {QStringLiteral("/api/v1/overview"), QStringLiteral("/api/v1/findings"),
                                QStringLiteral("/api/v1/lines/<script>alert(1)</script>")}) {
        QJsonObject o = jsonOf(answer(site, get(path, period)));
        anyStale = anyStale || o.value("stale").toBool();
        // Two sites that show the same data still differ in when they worked it out and in whether
        // a new run is under way, so both fields are taken out before the texts are compared.
        o.remove(QStringLiteral("computed_at"));
        o.remove(QStringLiteral("stale"));
        shown << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    for (const QString& path : {QStringLiteral("/overview"), QStringLiteral("/findings")}) {
        const QString html = text(answer(site, get(path, period)));
        // Only a table the page really has is read, because tableRows records a failure for one
        // that is missing.
        for (const QString& table : {QStringLiteral("summary"), QStringLiteral("findings")})
            if (html.contains(QStringLiteral("<table class=\"%1\">").arg(table)))
                shown << joined(tableRows(html, table));
    }
    if (stale)
        *stale = anyStale;
    return shown.join(u'\n').toStdString();
}

// Waits until the site has worked a period out again since `computations`
// (read anew or brought up to date) and none of the period's pages is stale.
bool settled(web::Site& site, const QList<QPair<QString, QString>>& period, quint64 computations)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        bool stale = true;
        pagesOf(site, period, &stale);
        // Neither condition is enough alone. Until the change has been noticed, the pages are not
        // stale but old; once the counter has risen, another of the pages may still be waiting for
        // its own run. The caller has to read the counters before it makes the change, or a quick
        // run would be missed.
        if (site.analysesStarted() + site.analysesCaughtUp() > computations && !stale)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Appended readings are added to what is held, with the pages a fresh look
// at the database gives; any other change has the period read anew. On
// PostgreSQL an update or a delete is seen through the server's statistics,
// a few seconds late.
TEST_P(SiteTest, AppendsAreAddedToWhatIsHeldAndOtherChangesReadAnew)
{
    web::Site site(settingsFor(database->where(), 100));
    const QList<QPair<QString, QString>> whole{{QStringLiteral("from"), QStringLiteral("2026-01-01")},
                                               {QStringLiteral("to"), QStringLiteral("2026-12-31")}};
    const QList<QPair<QString, QString>> oneLine =
        QList<QPair<QString, QString>>(whole) << qMakePair(QStringLiteral("line"), QStringLiteral("东线,\"二\""));
    // Both periods are asked for before any change, so that the site holds two results and every
    // change below has to reach both.
    pagesOf(site, whole);
    pagesOf(site, oneLine);
    // The cases build on one another and their order matters: the reading that is changed (30) and
    // the one removed (Q7) come from the first case, and Q7 is registered only after its reading
    // is gone. The renaming stands last, since the name used in oneLine no longer exists after it
    // and asking for that line would be refused.
    const struct {
        const char* change;
        QStringList sql;
        bool readAnew;
        bool lineKept = true;  // the line of oneLine still has its name
    } cases[] = {
        {"readings of several devices appended, one unregistered, one after the period",
         {QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) values"
                         " ('P2', 30, '正常', '2026-05-02 09:00:00'), ('=1+1', 5, '欠压', '2026-05-03 10:00:00'),"
                         " ('P<b>1', 41, '正常', '2026-05-01 08:00:00'), ('Q7', 1, '正常', '2026-05-04 00:00:00'),"
                         " ('P2', 31, '正常', '2027-01-02 00:00:00')"),
          QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                         " values ('P3', 2, '正常', '2026-05-05 00:00:00')")},
         false},
        {"a reading appended earlier than one already taken of its device",
         {QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                         " values ('P2', 100, '正常', '2026-03-15 00:00:00')")},
         true},
        {"a reading changed",
         {QStringLiteral("update tab_charge set charge_time = 90 where produ_id = 'P2' and charge_time = 30")},
         true},
        {"a reading removed", {QStringLiteral("delete from tab_charge where produ_id = 'Q7'")}, true},
        {"a device moved to another line",
         {QStringLiteral("update tab_id_name set line_id = 'L2' where produ_id = 'P3'")},
         true},
        {"a device registered",
         {QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values ('Q7', 'L2', 'N7', 'B')")},
         true},
        {"a line renamed",
         {QStringLiteral("update tab_line_info set line_name = '西线' where line_id = 'L2'")},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Read before the statements run, so that settled() can tell a new run from those already
        // counted.
        const quint64 full = site.analysesStarted();
        const quint64 caughtUp = site.analysesCaughtUp();
        storage::testing::execOn(database->where(), c.sql);
        ASSERT_TRUE(settled(site, whole, full + caughtUp)) << "never worked out again";
        if (c.lineKept) {
            EXPECT_TRUE(settled(site, oneLine, full + caughtUp));
        }
        if (c.readAnew) {
            // Only a lower bound: two periods are held, and each may be read anew.
            EXPECT_GT(site.analysesStarted(), full);
        } else {
            EXPECT_EQ(site.analysesStarted(), full);
            // One for each of the two periods held, while the number of full readings stays as it
            // was.
            EXPECT_GE(site.analysesCaughtUp(), caughtUp + 2) << "both periods held brought up to date";
        }
        // A new Site holds nothing and must read the whole period from the database, which makes
        // it the yardstick for what the long-lived one shows. It is made anew for each case, after
        // the change.
        web::Site fresh(settingsFor(database->where()));
        EXPECT_EQ(pagesOf(site, whole), pagesOf(fresh, whole));
        if (c.lineKept) {
            EXPECT_EQ(pagesOf(site, oneLine), pagesOf(fresh, oneLine));
        }
    }
}

TEST_P(SiteTest, APeriodIsWorkedOutOnceAndEveryWaiterWoken)
{
    web::Site site(settingsFor(database->where()));
    const Request r = get(QStringLiteral("/overview"), period);
    Waker first, second;
    const std::optional<Response> a = site.handle(r, QStringLiteral("甲"), first.wake());
    // Nothing is held yet, so the first request has to come back empty.
    ASSERT_FALSE(a.has_value()) << "a period nobody asked for is worked out in the background";
    const std::optional<Response> b = site.handle(r, QStringLiteral("乙"), second.wake());
    ASSERT_TRUE(first.waitFor(1));
    // The second request may arrive while the work is going on or just after it has ended, and
    // both are right. Only when it got no answer is a wake owed to it.
    if (!b) {
        ASSERT_TRUE(second.waitFor(1));
    }
    // The API and the findings of the same period use what is held.
    EXPECT_TRUE(site.handle(get(QStringLiteral("/findings"), period), QStringLiteral("甲"), {}).has_value());
    EXPECT_TRUE(site.handle(get(QStringLiteral("/api/v1/overview"), period), QStringLiteral("甲"), {}).has_value());
    EXPECT_EQ(site.analysesStarted(), 1u);
    // A device's answer takes its findings from what is held.
    const QJsonObject device =
        jsonOf(*site.handle(get(QStringLiteral("/api/v1/devices/=1+1"), period), QStringLiteral("甲"), {}));
    ASSERT_TRUE(device.value("findings").isArray());
    EXPECT_EQ(site.analysesStarted(), 1u);
    EXPECT_EQ(first.calls(), 1);
    // A request answered on the spot must not be woken afterwards, and one that waited is woken
    // once.
    EXPECT_EQ(second.calls(), b ? 0 : 1);
    const std::optional<Response> c = site.handle(r, QStringLiteral("甲"), {});
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(text(*c).contains(QStringLiteral("甲")));  // the user in the frame
}

TEST_P(SiteTest, TheReportWorkbookIsServedWithThePeriodInItsName)
{
    web::Site site(settingsFor(database->where()));
    const Response r = answer(site,
                              get(QStringLiteral("/report.xlsx"),
                                  QList<QPair<QString, QString>>(period)
                                      << qMakePair(QStringLiteral("line"), QStringLiteral("东线,\"二\""))));
    ASSERT_EQ(r.status, 200) << text(r).toStdString();
    // An xlsx workbook is a ZIP archive, and those begin with the letters PK.
    EXPECT_TRUE(r.body.startsWith("PK"));
    const QByteArray disposition = header(r, "Content-Disposition");
    EXPECT_TRUE(disposition.startsWith("attachment; filename=\"velmora-report-2026-01-01-2026-06-30-"))
        << disposition.constData();
    // The header carries the name twice: a plain one, and one in percent-encoded UTF-8, where
    // %E4%B8%9C%E7%BA%BF is 东线, the start of the line's name. What becomes of its comma and quotes
    // is left open here.
    EXPECT_TRUE(disposition.contains("filename*=UTF-8''velmora-report-2026-01-01-2026-06-30-%E4%B8%9C%E7%BA%BF"))
        << disposition.constData();
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("r.xlsx")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written out and closed first, because the Python process that reads it opens the file by its
    // path.
    ASSERT_EQ(file.write(r.body), r.body.size());
    file.close();
    const QList<QStringList> summary = sheetRows(file.fileName(), QStringLiteral("汇总"));
    ASSERT_GE(summary.size(), 2);
    EXPECT_EQ(summary[1].value(0), QStringLiteral("东线,\"二\""));
}

TEST_P(SiteTest, ALineShowsItsTowersInOrderAndMarksTheirFindings)
{
    web::Site site(settingsFor(database->where()));
    const QString line = QStringLiteral("<script>alert(1)</script>");
    const QJsonObject o = jsonOf(answer(site, get(QStringLiteral("/api/v1/lines/") + line, period)));
    QStringList towers;
    for (const QJsonValue& t : o.value("towers").toArray())
        towers << t.toObject().value("tow_name").toString();
    // T2 comes before T10, so the digits are ordered as numbers; plain text order would put T10
    // first.
    EXPECT_EQ(towers.join(u' '), QStringLiteral("T\"><img src=x> T2 T10"));

    const QString page = text(answer(site, get(QStringLiteral("/lines/") + line, period)));
    const int t2 = page.indexOf(QStringLiteral("id=\"tower-T2\""));
    const int t10 = page.indexOf(QStringLiteral("id=\"tower-T10\""));
    // indexOf gives -1 for a row that is missing, so being above 0 shows that both are there
    // before their order is compared.
    EXPECT_TRUE(t2 > 0 && t10 > t2);
    // Each device with a finding has its cell marked and the finding named:
    // P<b>1 rose by 30, P2's battery warns, P3 was never read.
    const QList<QStringList> rows = tableRows(page, QStringLiteral("towers"));
    // Column 0 is the tower and columns 1 to 3 are the phases A, B and C. The rows follow the
    // order above, so P<b>1 is in row 0 column 1, P2 in row 2 column 2, and P3 in row 1 column 3.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].value(1).contains(QStringLiteral("放电次数突增"))) << rows[0].join(u'|').toStdString();
    EXPECT_TRUE(rows[0].value(1).contains(QStringLiteral("计数 40")));
    EXPECT_TRUE(rows[2].value(2).contains(QStringLiteral("电池预警"))) << rows[2].join(u'|').toStdString();
    EXPECT_TRUE(rows[1].value(3).contains(QStringLiteral("本时段无读数"))) << rows[1].join(u'|').toStdString();
    EXPECT_TRUE(rows[1].value(1).isEmpty());
    // One mark for each of the three findings, so no cell without a finding is marked.
    EXPECT_EQ(page.count(QStringLiteral("class=\"flagged\"")), 3);
    EXPECT_EQ(rows[0].size(), 4) << "no column for other phases when every phase is A, B or C";
    EXPECT_TRUE(page.contains(QStringLiteral("<svg"))) << "the monthly chart";

    // The device's chart, its finding marked from the line's analysis held.
    const QString device = text(answer(site, get(QStringLiteral("/devices/P<b>1"), period)));
    EXPECT_TRUE(device.contains(QStringLiteral("<circle class=\"point\"")));
    EXPECT_TRUE(device.contains(QStringLiteral("<g class=\"mark\"><title>放电次数突增"))) << device.toStdString();
}

TEST_P(SiteTest, ManyThreadsReadAtOnceAndFewPeriodsAreKept)
{
    web::Site site(settingsFor(database->where()));
    // Has the period worked out before the threads start; they pass no wake, so each of their
    // requests has to be answered at once from what is held or from the database.
    ASSERT_EQ(answer(site, get(QStringLiteral("/overview"), period)).status, 200);
    // Sixteen server threads on held pages and on device pages, each with a
    // connection of its own.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Consecutive values of t + i go round the three pages, so at any moment different
                // threads ask for different ones.
                const QString path = (t + i) % 3 == 0 ? QStringLiteral("/overview")
                    : (t + i) % 3 == 1                ? QStringLiteral("/findings")
                                                      : QStringLiteral("/devices/P2");
                const std::optional<Response> r = site.handle(get(path, period), QStringLiteral("组长"), {});
                if (r && r->status == 200)
                    ++ok;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // 16 threads with 10 requests each. An empty answer or another status is simply not counted,
    // and the total is checked only after all the threads have been joined.
    EXPECT_EQ(ok.load(), 160);
    EXPECT_EQ(site.analysesStarted(), 1u);

    // Ten other periods: the first is no longer held and is worked out again.
    for (int d = 2; d <= 11; ++d)
        answer(site,
               get(QStringLiteral("/api/v1/overview"),
                   {{QStringLiteral("from"), QStringLiteral("2026-01-%1").arg(d, 2, 10, QLatin1Char('0'))},
                    {QStringLiteral("to"), QStringLiteral("2026-06-30")}}));
    // One for the period of the start and one for each of the ten others, each a period not asked
    // for before.
    EXPECT_EQ(site.analysesStarted(), 11u);
    answer(site, get(QStringLiteral("/overview"), period));
    EXPECT_EQ(site.analysesStarted(), 12u);
}

VELMORA_ON_EACH_ENGINE(SiteTest);

// ---------------------------------------------------------------------------
// Never a byte written.

QByteArray checksum(const QString& path)
{
    QFile f(path);
    // A file that does not exist gets a value of its own, so a -wal file that appears or vanishes
    // shows up as a change too.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("(none)");
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

TEST(SiteReadOnly, EveryPageLeavesTheSqliteFileAsItWas)
{
    TestDatabase database(Engine::Sqlite);
    demo::DemoOptions options;
    options.readings = 5000;
    options.now = demo::testing::demoNow();
    demo::testing::makeDemo(database, options);
    const QString file = database.where();
    // What the demo left behind is settled before the first look.
    storage::testing::execOn(file, {QStringLiteral("pragma wal_checkpoint(truncate)")});
    const QByteArray before = checksum(file);
    const QByteArray walBefore = checksum(file + QStringLiteral("-wal"));

    QString device, line;
    {
        // The site lives in a block of its own, so it is destroyed before the checksums are taken
        // again and whatever it does on closing is covered as well.
        web::Site site(settingsFor(file));
        const QList<QPair<QString, QString>> query{{QStringLiteral("from"), QStringLiteral("2026-06-01")},
                                                   {QStringLiteral("to"), QStringLiteral("2026-12-01")}};
        // Device and line are taken from a finding, so that their pages exist; with an empty name
        // the path would be /devices/ and give 404.
        const QJsonObject findings = jsonOf(answer(site, get(QStringLiteral("/api/v1/findings"), query)));
        device = findings.value("findings").toArray().first().toObject().value("produ_id").toString();
        line = findings.value("findings").toArray().first().toObject().value("line_name").toString();
        ASSERT_FALSE(device.isEmpty());
        for (const QString& path :
             {QStringLiteral("/overview"), QStringLiteral("/findings"), QStringLiteral("/lines/") + line,
              QStringLiteral("/devices/") + device, QStringLiteral("/devices/") + device + QStringLiteral(".csv"),
              QStringLiteral("/report.xlsx"), QStringLiteral("/api/v1/overview"),
              QStringLiteral("/api/v1/lines/") + line, QStringLiteral("/api/v1/devices/") + device,
              QStringLiteral("/style.css")}) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_EQ(answer(site, get(path, query)).status, 200);
        }
        // The last four characters may fit one device or several, so a redirect and a list are
        // both accepted.
        EXPECT_LT(answer(site, get(QStringLiteral("/search"), {{QStringLiteral("q"), device.right(4)}})).status, 400);
    }
    EXPECT_EQ(checksum(file), before);
    EXPECT_EQ(checksum(file + QStringLiteral("-wal")), walBefore);
}

// An SQLite database without the change counter (made before it, opened by
// no writing program since): every change has the period read anew, with
// the same pages as a fresh look; the log says once how to do better; the
// view adds nothing to the file.
TEST(SiteWithoutChangeCounter, EveryChangeIsReadAnewAndSaidOnce)
{
    TestDatabase database(Engine::Sqlite);
    database.makeFixture();
    // One writing connection, kept open: it adds the counter when it opens,
    // then takes it away and appends without adding it again.
    QSqlDatabase& writer = database.db();
    storage::testing::removeChangeCounter(writer);
    QSqlQuery q(writer);
    // An empty optional means that the database has no counter. The test would prove nothing
    // without this, so it stops here if the counter is still there.
    ASSERT_EQ(storage::changeCount(writer), std::nullopt);

    std::atomic<int> told{0};
    web::SiteSettings settings = settingsFor(database.where(), 100);
    // Atomic, because the callback may be run by a thread of the site's. It is declared before the
    // site and so outlives it.
    settings.noChangeCounter = [&] { ++told; };
    web::Site site(settings);
    const QList<QPair<QString, QString>> period{{QStringLiteral("from"), QStringLiteral("2017-01-01")},
                                                {QStringLiteral("to"), QStringLiteral("2017-12-31")}};
    const std::string first = pagesOf(site, period);
    ASSERT_EQ(site.analysesStarted(), 1u);
    for (const char* sql : {"insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                            " values ('201701020001', 30, '正常', '2017-05-01 00:00:00')",
                            "update tab_charge set charge_time = 4 where charge_time = 3"}) {
        SCOPED_TRACE(sql);
        const quint64 full = site.analysesStarted();
        ASSERT_TRUE(q.exec(QString::fromUtf8(sql)));
        ASSERT_TRUE(settled(site, period, full));
        // Exactly one more, as only one period is held and one statement was run. The count of
        // results brought up to date stays at 0, since without the counter an append cannot be
        // told from another change.
        EXPECT_EQ(site.analysesStarted(), full + 1);
        EXPECT_EQ(site.analysesCaughtUp(), 0u);
        // This site is given no noChangeCounter callback, so it does not add to told.
        web::Site fresh(settingsFor(database.where()));
        EXPECT_EQ(pagesOf(site, period), pagesOf(fresh, period));
    }
    // Shows that the two statements really changed the pages of this period; if they had not, the
    // comparisons above would hold without any new reading.
    EXPECT_NE(pagesOf(site, period), first);
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(storage::changeCount(writer), std::nullopt) << "the view never adds the counter";
}

TEST(SiteReadOnly, AWrongLocationFailsAtOnce)
{
    storage::testing::ensureApp();
    QTemporaryDir dir;
    const web::SiteSettings settings = settingsFor(dir.filePath(QStringLiteral("missing.db")));
    EXPECT_THROW(web::Site site(settings), storage::EDatabaseError);
    // SQLite by default creates a missing file when it is opened for writing, so a mistyped path
    // must not leave an empty database behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.db"))));
}

TEST(SiteStyle, TheStyleSheetFetchesNothingAndFitsAPhone)
{
    // A static call: the style sheet needs neither a site nor a database.
    const Response r = web::Site::styleSheet();
    EXPECT_TRUE(r.contentType.startsWith("text/css"));
    EXPECT_FALSE(r.body.contains("url(")) << "no fonts or images from anywhere";
    EXPECT_FALSE(r.body.contains("@import"));
    EXPECT_TRUE(r.body.contains("@media print"));
    EXPECT_TRUE(r.body.contains("overflow-x:auto")) << "wide tables scroll inside their own box";
}

// The database gone: a clear Chinese page (503), not a hang; back again, the
// same request is answered.
TEST(SiteFailure, ADatabaseThatWentAwayIsSaidAndTriedAgain)
{
    TestDatabase database(Engine::Sqlite);
    database.makeFixture();
    const QString file = database.where();
    // Made while the file is still in place, because the constructor throws when there is no
    // database.
    web::Site site(settingsFor(file));
    const QString aside = file + QStringLiteral(".aside");
    ASSERT_TRUE(QFile::rename(file, aside));
    const Request overview = get(
        QStringLiteral("/overview"),
        {{QStringLiteral("from"), QStringLiteral("2026-01-01")}, {QStringLiteral("to"), QStringLiteral("2026-06-30")}});
    Response r = answer(site, overview);
    EXPECT_EQ(r.status, 503);
    EXPECT_TRUE(text(r).contains(QStringLiteral("无法读取数据库"))) << text(r).toStdString();
    EXPECT_EQ(header(r, "Retry-After"), "5");
    // A thread of the server's that never read before.
    std::thread([&] {
        // Run on a new thread and joined before the file is put back, so that its request is sure
        // to meet the missing database.
        const Response d = answer(site, get(QStringLiteral("/api/v1/devices/P1")));
        EXPECT_EQ(d.status, 503);
        EXPECT_FALSE(jsonOf(d).value("error").toString().isEmpty());
    }).join();
    ASSERT_TRUE(QFile::rename(aside, file));
    // The same site and the same request as before: a failure must not be held as the period's
    // result.
    r = answer(site, overview);
    EXPECT_EQ(r.status, 200) << text(r).toStdString();
}

// On PostgreSQL the view needs nothing but SELECT on the tables: a role made
// so reads every page and still sees a collector's new reading.
TEST(SitePostgres, ARoleThatMaySelectOnlyIsEnough)
{
    VELMORA_REQUIRE_PG();
    TestDatabase database(Engine::Postgres);
    database.makeFixture();
    QUrl url(database.where());
    QUrlQuery query(url);
    // The user in the test database's address is also the name of the schema that holds its
    // tables, so it serves below both for the grants and for the search path.
    const QString owner = query.queryItemValue(QStringLiteral("user"));
    const QString viewer = owner + QStringLiteral("_viewer");
    // Usage on the schema is needed besides select on its tables, or the role could not reach
    // them. The search path makes table names without a schema lead to the owner's schema, as they
    // do for the owner.
    storage::testing::execOn(storage::testing::pgBaseUri(),
                             {QStringLiteral("create role %1 login").arg(viewer),
                              QStringLiteral("grant usage on schema %1 to %2").arg(owner, viewer),
                              QStringLiteral("grant select on all tables in schema %1 to %2").arg(owner, viewer),
                              QStringLiteral("alter role %1 set search_path = %2").arg(viewer, owner)});
    query.removeAllQueryItems(QStringLiteral("user"));
    query.addQueryItem(QStringLiteral("user"), viewer);
    url.setQuery(query);
    {
        web::Site site(settingsFor(url.toString(), 100));
        const QList<QPair<QString, QString>> period{{QStringLiteral("from"), QStringLiteral("2000-01-01")},
                                                    {QStringLiteral("to"), QStringLiteral("2030-12-31")}};
        const auto readings = [&] {
            const Response r = answer(site, get(QStringLiteral("/api/v1/overview"), period));
            EXPECT_EQ(r.status, 200) << text(r).toStdString();
            return jsonOf(r).value("total").toObject().value("readings").toInteger();
        };
        const qint64 before = readings();
        EXPECT_EQ(answer(site, get(QStringLiteral("/findings"), period)).status, 200);
        // Inserted through the owner's address, since the viewer's role may not write.
        storage::testing::execOn(database.where(),
                                 {QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date)"
                                                 " values ('N1', 1, '正常', '2026-07-01 12:00:00')")});
        const auto start = std::chrono::steady_clock::now();
        qint64 now = before;
        // Ends as soon as the count differs from the first one; the check after the loop then asks
        // for exactly one more.
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5) && (now = readings()) == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(now, before + 1);
    }
    // The site is gone by now, and its connections with it. PostgreSQL refuses to drop a role that
    // still holds privileges, so drop owned, which also takes back the grants, has to come first.
    // The checks above are EXPECTs, so this clean-up is reached even when one of them fails.
    storage::testing::execOn(
        storage::testing::pgBaseUri(),
        {QStringLiteral("drop owned by %1").arg(viewer), QStringLiteral("drop role %1").arg(viewer)});
}

}  // namespace
