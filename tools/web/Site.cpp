/*
 * Answers the web view's requests: HTML pages, a JSON API, CSV and workbook downloads, read
 * through one read-only connection per thread. Each request becomes a Pages object whose route()
 * picks the page. Pages that need a period's analysis ask analysisOf(), which hands out a cached
 * one, even if stale, or queues the work and returns nothing, so that the request runs again once
 * its wake is called. Worker threads take keys from the queue and compute them. A watcher thread
 * polls the database and raises a version number that makes held analyses stale. State::mutex
 * guards the cache and queue they share.
 */
#include "Site.h"

#include "ChargeQuery.h"
#include "Charts.h"
#include "Database.h"
#include "Html.h"
#include "Ordering.h"
#include "Readings.h"
#include "ReportError.h"
#include "ReportSource.h"
#include "ReportWorkbook.h"
#include "Schema.h"
#include "SqlText.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace web {

namespace {

using analysis::DeviceRow;
using analysis::Finding;
using analysis::FindingKind;
using analysis::kindName;
using analysis::Period;
using analysis::Report;
using analysis::Stamp;
using analysis::stampText;
using analysis::SummaryRow;

constexpr int kPageRows = 100;  // readings on a device page
constexpr int kApiPageRows = 1000;  // readings in one answer of the API
constexpr int kMaxHeld = 8;  // analyses kept, the least recently used dropped
constexpr int kMaxQueued = 8;  // analyses waiting for a worker
// Each worker reads through its own connection, opened by db() on its first computation.
constexpr int kWorkers = 2;  // analyses at once
// The search queries ask for one more than this, so that a result cut short can be told from one
// that just fits.
constexpr int kMaxSearchHits = 100;
constexpr int kMaxMemoPages = 64;  // page bodies kept per analysis
// Where a memorised body takes the note of when its analysis was computed
// (which says, too, whether it is being computed again).
const QString kNote = QStringLiteral("\x01computed\x01");
constexpr int kMaxQueryText = 200;  // characters of a search or a name taken

// The order of the options in the findings page's select. The same list is what the "kind"
// parameter is checked against, so a kind missing here could not be filtered for.
const QList<FindingKind> kKinds{FindingKind::Jump,        FindingKind::Imbalance, FindingKind::Fallback,
                                FindingKind::Still,       FindingKind::Battery,   FindingKind::Unread,
                                FindingKind::Unregistered};

// A request that cannot be answered as asked: the status and the sentence
// the page or the JSON error shows.
struct HttpError {
    // The struct does not derive from std::exception: route() has the one handler that turns it
    // into an answer, so code that throws it has to run below route().
    int status = 400;
    QString message;
};

// Being noreturn lets functions such as resolveLine() end with this call and no return statement.
[[noreturn]] void badRequest(const QString& message)
{
    throw HttpError{400, message};
}

[[noreturn]] void notFound(const QString& message)
{
    throw HttpError{404, message};
}

// A period and a line as a page asks for them.
struct Scope {
    // Both days belong to the period: device() reads up to, but not including, the day after `to`.
    QDate from;
    QDate to;
    QString lineName;  // empty: every line
    QString lineId;  // empty: every line

    Period period() const { return Period{from, to}; }
    // "from=...&to=...&line=...", what the links carry.
    QString query() const
    {
        // Carries the line's name, since links and forms show names. Memorised bodies are keyed by
        // this text, because the links inside them contain it.
        QString q = QStringLiteral("from=%1&to=%2").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
        if (!lineName.isEmpty())
            q += QStringLiteral("&line=") + urlPart(lineName);
        return q;
    }
    // The cache key of an analysis, such as "2024-01-01|2024-06-30|7". It uses the line's id, not
    // its name; with no line the part after the last bar is empty.
    QString key() const { return from.toString(Qt::ISODate) + u'|' + to.toString(Qt::ISODate) + u'|' + lineId; }
};

QString dayText(const QDate& d)
{
    return d.toString(Qt::ISODate);
}

QDate dateParameter(const Request& r, const QString& name, const QDate& fallback)
{
    // A missing parameter and an empty one both mean the default, so a form sent with a cleared
    // field still works.
    if (!r.hasQuery(name))
        return fallback;
    const QString value = r.queryValue(name);
    if (value.isEmpty())
        return fallback;
    const QDate d = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
    // The length test insists on the full ten characters. The parameter's name and value go into a
    // single arg() call, so a "%1" typed by a client is shown as it is and not filled in, and
    // left() bounds how much of it is echoed.
    if (value.size() != 10 || !d.isValid() || d.year() < 1900)
        badRequest(QStringLiteral("参数 %1 应为日期 YYYY-MM-DD，而不是“%2”。").arg(name, value.left(kMaxQueryText)));
    return d;
}

QString stampOrEmpty(Stamp s)
{
    // Zero stands for "no reading" throughout, and is shown as an empty text instead of a date.
    return s > 0 ? stampText(s) : QString();
}

// A stamp as seconds on a time axis (the local time read as UTC: only the
// distances matter).
qint64 axisSeconds(Stamp s)
{
    // A stamp is the number yyyyMMddHHmmss. For 20240315083000 the day is 20240315, giving 2024, 3
    // and 15, and the time is 83000, giving 8, 30 and 0: 08:30:00 on 15 March 2024.
    const qint64 day = s / 1000000;
    const qint64 time = s % 1000000;
    const QDate d(int(day / 10000), int(day / 100 % 100), int(day % 100));
    return QDateTime(d, QTime(int(time / 10000), int(time / 100 % 100), int(time % 100)), Qt::UTC).toSecsSinceEpoch();
}

QString monthText(int yyyymm)
{
    // 202403 gives "2024-03": the month is padded to two digits, so the labels have equal length
    // and sort by date.
    return QStringLiteral("%1-%2").arg(yyyymm / 100).arg(yyyymm % 100, 2, 10, QLatin1Char('0'));
}

// Takes finished HTML and escapes nothing. Callers pass plain text through escape() first, or use
// link(), which escapes both of its arguments.
QString cell(const QString& html, const QString& cls = QString())
{
    return cls.isEmpty() ? QStringLiteral("<td>%1</td>").arg(html)
                         : QStringLiteral("<td class=\"%1\">%2</td>").arg(cls, html);
}

QString numberCell(qint64 n)
{
    return cell(QString::number(n), QStringLiteral("num"));
}

QString headRow(const QStringList& titles)
{
    QString h = QStringLiteral("<thead><tr>");
    for (const QString& t : titles)
        h += QStringLiteral("<th scope=\"col\">%1</th>").arg(escape(t));
    return h + QStringLiteral("</tr></thead>");
}

QString table(const QStringList& titles, const QString& rows, const QString& cls = QString())
{
    // Only the opening tag goes through arg(); the head and rows are appended afterwards, so a
    // "%1" in a cell's text is left alone. The rows are finished HTML, while headRow() escapes the
    // titles. The surrounding div lets a wide table scroll by itself.
    return QStringLiteral("<div class=\"scroll\"><table%1>")
               .arg(cls.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(cls))
        + headRow(titles) + QStringLiteral("<tbody>") + rows + QStringLiteral("</tbody></table></div>");
}

QString deviceHref(const QString& product, const Scope& scope)
{
    return QStringLiteral("/devices/") + urlPart(product) + u'?' + scope.query();
}

QString lineHref(const QString& lineName, const Scope& scope)
{
    // The line is already in the path, so it is taken out of the query; the period stays, and the
    // line's page opens on the same days.
    Scope s = scope;
    s.lineName.clear();
    return QStringLiteral("/lines/") + urlPart(lineName) + u'?' + s.query();
}

QString link(const QString& href, const QString& text)
{
    // Escaping the address turns the "&" between its parameters into "&amp;", so callers pass it
    // unescaped. Escaping it beforehand would do it twice.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(escape(href), escape(text));
}

Response html(int status, const QByteArray& body)
{
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

Response json(int status, const QJsonObject& object)
{
    Response r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

Response redirect(const QString& to)
{
    Response r;
    // 303 tells the browser to fetch the new address with GET.
    r.status = 303;
    r.headers << qMakePair(QByteArray("Location"), to.toUtf8());
    r.body.clear();
    return r;
}

QByteArray plainPage(const QString& title, const QString& body, const QString& user)
{
    // A page outside any period: with no current entry and an empty period query, it can be built
    // from an error without reading parameters that may be the cause of it.
    return page(PageFrame{.title = title, .body = body, .user = user, .current = QString(), .periodQuery = QString()});
}

QString statusTitle(int status)
{
    switch (status) {
    case 400: return QStringLiteral("请求有误");
    case 404: return QStringLiteral("找不到页面");
    case 405: return QStringLiteral("不支持的请求方法");
    case 503: return QStringLiteral("暂时无法答复");
    default: return QStringLiteral("出错了");
    }
}

// A text cell as a spreadsheet program should show it: quoted when it holds
// a separator, a quote or a line break, and one that a spreadsheet would
// take for a formula (= + - @, a tab or a carriage return first) led by an
// apostrophe.
QString csvText(const QString& text)
{
    QString t = text;
    // The formula test comes before the quoting. Done the other way round, the first character
    // would be the added quote and the test would miss it. So "-5,3" first becomes '-5,3 and then
    // "'-5,3", while a"b becomes "a""b".
    if (!t.isEmpty() && QStringLiteral("=+-@\t\r").contains(t.front()))
        t.prepend(u'\'');
    if (t.contains(u',') || t.contains(u'"') || t.contains(u'\n') || t.contains(u'\r')) {
        t.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        t = u'"' + t + u'"';
    }
    return t;
}

// Content-Disposition for a download: a plain ASCII name for every client
// and the real one in RFC 5987's form when it is not ASCII.
QByteArray attachment(const QString& fileName)
{
    QString ascii;
    bool plain = true;
    for (const QChar c : fileName) {
        // Spaces, control characters, quotes, backslashes and percent signs are replaced as well
        // as non-ASCII, since the plain name stands in a quoted string. For "a线.csv" the plain
        // name is "a_.csv" and the second form is a%E7%BA%BF.csv.
        const bool ok = c.unicode() > 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\' && c != u'%';
        ascii += ok ? c : u'_';
        plain = plain && ok;
    }
    QByteArray value = "attachment; filename=\"" + ascii.toLatin1() + '"';
    if (!plain)
        value += "; filename*=UTF-8''" + QUrl::toPercentEncoding(fileName);
    return value;
}

QString fileNamePart(const QString& text)
{
    // Replaces what could act as a folder separator or break the header in a name taken from data.
    // Non-ASCII characters stay, as attachment() has its own form for them.
    QString t = text;
    for (QChar& c : t)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c == u'"')
            c = u'_';
    return t;
}

}  // namespace

// What the database held when a period was read: enough to tell, at the
// next change, whether readings were only appended since (the collectors
// only append) or something else changed, which needs the period read anew.
struct Mark {
    bool known = false;  // false: nothing can be told; read anew
    bool postgres = false;
    std::optional<qint64> changes;  // SQLite's change counter
    QString others;  // PostgreSQL: the register's and lines' keys and counts, the updates and deletes seen
    qint64 readings = 0;  // PostgreSQL: the readings' count
    qint64 lastId = 0;  // the readings' highest id
};

// PostgreSQL has no change counter of ours: a trigger there needs its table's
// owner (or the TRIGGER right) and a function made in the schema, rights the
// collectors' and viewers' roles need not have. Inserts raise a key at once;
// updates and deletes reach the server's statistics within a few seconds of
// their commit, which needs no right at all.
QString postgresOthers(QSqlQuery& q)
{
    // The regclass casts look the three tables up by the connection's search path, so the update
    // and delete counts are those of the same tables the other queries read. coalesce turns the
    // missing maximum of an empty table into 0.
    storage::runStatement(
        q, QStringLiteral("select (select coalesce(max(id), 0) from tab_id_name), (select count(*) from tab_id_name),"
                          " (select coalesce(max(id), 0) from tab_line_info), (select count(*) from tab_line_info),"
                          " (select coalesce(sum(n_tup_upd + n_tup_del), 0) from pg_stat_user_tables"
                          " where relid in ('tab_charge'::regclass, 'tab_id_name'::regclass,"
                          " 'tab_line_info'::regclass))"));
    QString state;
    if (q.next())
        for (int i = 0; i < 5; ++i)
            state += q.value(i).toString() + u' ';
    return state;
}

// compute() calls this inside its Snapshot, before reading any readings. Taken outside, the mark
// could miss or include a reading that the tally does not, and the next comparison would start
// from a wrong base.
Mark markOf(QSqlDatabase& db, bool postgres)
{
    Mark mark;
    mark.postgres = postgres;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (postgres) {
        mark.others = postgresOthers(q);
        storage::runStatement(q, QStringLiteral("select count(*), coalesce(max(id), 0) from tab_charge"));
        if (q.next()) {
            mark.readings = q.value(0).toLongLong();
            mark.lastId = q.value(1).toLongLong();
        }
    } else {
        // This may come back empty, when the database offers no counter. The mark is then not
        // known, and onlyAppended() answers false for it, so each computation reads the period
        // anew.
        mark.changes = storage::changeCount(db);
        // The key's end: no count, which would read the whole table.
        storage::runStatement(q, QStringLiteral("select coalesce(max(id), 0) from tab_charge"));
        if (q.next())
            mark.lastId = q.value(0).toLongLong();
    }
    mark.known = postgres || mark.changes.has_value();
    return mark;
}

// Whether `now` differs from `before` by appended readings alone.
// SQLite: the counter stands where it stood (a reading removed or changed
// raises it), and an appended reading takes a key above every other one.
// PostgreSQL: nothing else changed as far as the statistics tell, and the
// readings grew by exactly those above the highest id of before (a reading
// whose transaction took its id earlier but committed later has an id below
// it, and is caught by the count).
bool onlyAppended(QSqlDatabase& db, const Mark& before, const Mark& now)
{
    // One condition serves both engines: on PostgreSQL `changes` is empty on both sides, and on
    // SQLite `others` is, so the field that does not apply compares equal. A highest id that went
    // down means readings were removed.
    if (!before.known || !now.known || before.postgres != now.postgres || before.changes != now.changes
        || before.others != now.others || now.lastId < before.lastId)
        return false;
    if (!now.postgres)
        return true;
    // An equal count with a higher id means one reading went and another came before the
    // statistics showed it, which is not an append.
    if (now.readings == before.readings)
        return now.lastId == before.lastId;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Say 100 readings with highest id 250 became 103: three ids above 250 are needed. If one of
    // the new ones was committed late with id 249, only two are found, and the answer is false.
    storage::runStatement(q, QStringLiteral("select count(*) from tab_charge where id > ?"), {before.lastId});
    return q.next() && q.value(0).toLongLong() == now.readings - before.readings;
}

// One view of the database for a computation: its mark and the readings read
// agree (SQLite: one read transaction; PostgreSQL: repeatable read).
class Snapshot {
public:
    Snapshot(QSqlDatabase& db, bool postgres) : m_db(db)
    {
        // On SQLite the view is fixed by the first read in the transaction, which is markOf()'s,
        // so what is read later in it agrees with the mark.
        if (!m_db.transaction())
            throw storage::EDatabaseError(storage::engineMessage(m_db.lastError()));
        if (postgres) {
            QSqlQuery q(m_db);
            // PostgreSQL accepts this only before the transaction's first query, so it has to come
            // directly after the start. The default level would give each statement a view of its
            // own.
            if (!q.exec(QStringLiteral("set transaction isolation level repeatable read"))) {
                const QString message = storage::engineMessage(q.lastError());
                // The message was copied first, because it is gone once the query is replaced.
                // Dropping the query leaves no statement open during the rollback.
                q = QSqlQuery();
                (void)m_db.rollback();
                throw storage::EDatabaseError(message);
            }
        }
    }
    ~Snapshot() { (void)m_db.rollback(); }  // only read: nothing to keep
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

private:
    // A reference, so the connection has to outlive the snapshot and must not be dropped or opened
    // again while it exists.
    QSqlDatabase& m_db;
};

// A period's analysis as the pages read it.
struct Analysis {
    // Filled in by one worker and then shared as const among request threads, which read it
    // without a lock. Only the memorised bodies change afterwards, under their own mutex.
    Report report;
    QDateTime computedAt;
    // Staleness is this number differing from State::version. It is taken before reading, so a
    // change during the computation counts as a later one.
    quint64 version = 0;  // of the data it was computed from
    // Plain indexes, so the findings must not be reordered or removed once this has been filled.
    QHash<QString, QList<int>> findingsOf;  // product -> indexes into report.findings
    // The newest reading in the period: per line, of the unregistered
    // devices, of all.
    QHash<QString, Stamp> newestOfLine;
    Stamp newestUnregistered = 0;
    Stamp newestAll = 0;

    // A page's body made from this analysis, made once: the pages of a
    // period are asked for again and again while its readings stay.
    QByteArray memo(const QString& key, const std::function<QByteArray()>& make) const
    {
        {
            // The lock is not held while make() runs, so a slow body such as the workbook does not
            // block the others. Two requests may then make the same body at once; the later insert
            // replaces an equal one. If make() throws, nothing is kept and the next request tries
            // again. The key has to name everything the body depends on.
            const std::lock_guard lock(memoMutex);
            const auto it = bodies.constFind(key);
            if (it != bodies.constEnd())
                return *it;
        }
        const QByteArray made = make();
        const std::lock_guard lock(memoMutex);
        // The whole table is emptied rather than one body picked: they can all be made again, and
        // the table never holds more than kMaxMemoPages.
        if (bodies.size() >= kMaxMemoPages)
            bodies.clear();
        bodies.insert(key, made);
        return made;
    }

private:
    mutable std::mutex memoMutex;
    mutable QHash<QString, QByteArray> bodies;  // UTF-8
};

// Shared by the request threads, the workers and the watcher. `mutex` guards the cache, the queue,
// the use clock and the two flags `stopping` and `watching`; connectionsMutex guards just the map
// of connections. No function holds both at once, and the atomics are read without either.
struct Site::State {
    SiteSettings settings;
    QString location;

    // One connection per thread that reads: Qt's connections belong to the
    // thread that opened them.
    struct Connection {
        std::unique_ptr<storage::DatabaseConnection> db;
        // The value of State::generation when this connection was opened; db() opens it again when
        // they differ.
        quint64 generation = 0;
    };
    std::mutex connectionsMutex;
    // A std::map because its elements stay where they are when others are added: db() goes on
    // using its own after releasing the lock. Elements are never erased, only their connection is
    // reset.
    std::map<std::thread::id, Connection> connections;
    // Raised when every connection must be opened again (an immutable SQLite
    // file that someone started to write).
    std::atomic<quint64> generation{0};

    // The data's version: raised whenever the watcher sees a change.
    std::atomic<quint64> version{1};

    struct Entry {
        Scope scope;
        // Handed out as a shared pointer, so a request can finish its page from an analysis that
        // has meanwhile been replaced or dropped.
        std::shared_ptr<const Analysis> held;
        // At most one of `running` and `queued` is set, because a key is queued only when neither
        // is. So no two workers compute the same key, and trim() leaves such an entry in place.
        bool running = false;
        bool queued = false;
        QString error;  // the last computation failed
        // The wakes of requests that found nothing to show. compute() calls them whether it
        // succeeded or failed.
        std::vector<Wake> waiters;
        quint64 lastUse = 0;
        // What `held` was finished from, and the database it was read from:
        // the next computation brings it up to date when readings were
        // only appended since. Only the computation running touches it.
        std::unique_ptr<report::PeriodTally> tally;
        Mark mark;
    };
    std::mutex mutex;
    // Both the workers and the watcher sleep on this. That is why it is signalled with notify_all:
    // notify_one could reach the watcher alone, which goes back to sleep, and the queued key would
    // be left lying.
    std::condition_variable wakeWorkers;
    std::map<QString, Entry> cache;
    std::deque<QString> queue;
    // Counts requests for analyses rather than time, so no two uses compare equal when trim()
    // looks for the oldest.
    quint64 useClock = 0;
    bool stopping = false;
    // Periods read in full, while caughtUp counts those where only appended readings were added.
    // Both count attempts, including one whose later steps fail.
    std::atomic<quint64> started{0};
    std::atomic<quint64> caughtUp{0};
    std::atomic<bool> toldNoCounter{false};
    std::vector<std::thread> workers;
    std::thread watcher;
    bool watching = false;  // the watcher's first look is done
    std::condition_variable watchStarted;

    QSqlDatabase& db();
    void dropConnection();
    void work();
    void watch();
    void compute(const QString& key);
    void trim();  // under mutex
};

QSqlDatabase& Site::State::db()
{
    Connection* c = nullptr;
    {
        const std::lock_guard lock(connectionsMutex);
        // Creates the element on a thread's first call. After the lock is released only this
        // thread touches it, so opening a slow database does not hold up the others.
        c = &connections[std::this_thread::get_id()];
    }
    // Read before opening: if the generation is raised meanwhile, the older number is stored and
    // the next call opens again.
    const quint64 g = generation.load();
    if (!c->db || !c->db->isOpen() || c->generation != g) {
        // The old connection goes before the new one is opened. If open() throws, the element
        // holds none and the next call tries afresh. The reference returned stays good until this
        // thread drops or reopens its connection.
        c->db.reset();
        auto fresh = std::make_unique<storage::DatabaseConnection>();
        fresh->open(location, storage::OpenSettings{.readOnly = true});
        c->db = std::move(fresh);
        c->generation = g;
    }
    return c->db->database();
}

void Site::State::dropConnection()
{
    const std::lock_guard lock(connectionsMutex);
    // Touches the calling thread's connection alone; others may be in the middle of a query on
    // theirs. The next db() on this thread opens a new one.
    const auto it = connections.find(std::this_thread::get_id());
    if (it != connections.end())
        it->second.db.reset();
}

void Site::State::trim()
{
    // Entries that are being computed, are queued or have waiters are passed over: compute() looks
    // its entry up again by key when it finishes, and a waiter has to be woken.
    while (int(cache.size()) > kMaxHeld) {
        auto victim = cache.end();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (!it->second.running && !it->second.queued && it->second.waiters.empty()
                && (victim == cache.end() || it->second.lastUse < victim->second.lastUse))
                victim = it;
        // Every entry is busy, so the cache stays above its limit for now. compute() trims again
        // each time it finishes.
        if (victim == cache.end())
            return;
        cache.erase(victim);
    }
}

void Site::State::work()
{
    for (;;) {
        QString key;
        {
            std::unique_lock lock(mutex);
            // Stopping is tested before the queue, so at shutdown the keys still waiting are not
            // computed.
            wakeWorkers.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            key = queue.front();
            queue.pop_front();
            const auto it = cache.find(key);
            if (it == cache.end())
                continue;
            // Both flags change under one lock, so analysisOf() cannot see the key as idle in
            // between and queue it a second time.
            it->second.queued = false;
            it->second.running = true;
        }
        compute(key);
    }
}

void Site::State::compute(const QString& key)
{
    Scope scope;
    std::unique_ptr<report::PeriodTally> tally;
    Mark mark;
    {
        // What the reading needs is taken out of the entry, so the lock is not held during it. The
        // entry itself cannot disappear meanwhile, since trim() skips one that is running. Moving
        // the tally out leaves the entry with none until this succeeds.
        const std::lock_guard lock(mutex);
        Entry& entry = cache.at(key);
        scope = entry.scope;
        tally = std::move(entry.tally);
        mark = entry.mark;
    }
    auto result = std::make_shared<Analysis>();
    QString error;
    try {
        // The version first: a change while reading makes the result stale.
        result->version = version.load();
        QSqlDatabase& connection = db();
        const bool postgres = storage::isPostgresUri(location);
        {
            const Snapshot snapshot(connection, postgres);
            const Mark now = markOf(connection, postgres);
            // exchange() makes this a single notice for all workers together. It concerns SQLite
            // alone, as a PostgreSQL mark is always known.
            if (!now.known && !toldNoCounter.exchange(true) && settings.noChangeCounter)
                settings.noChangeCounter();
            // A refusal of catchUp (a reading appended with a time before one
            // already taken of its device) leaves the tally as it was.
            if (tally && onlyAppended(connection, mark, now) && tally->catchUp(connection)) {
                ++caughtUp;
            } else {
                // The old tally is released before the new one is built, so that the two are not
                // in memory together.
                ++started;
                tally.reset();
                tally = std::make_unique<report::PeriodTally>(connection, scope.period(), scope.lineId,
                                                              settings.stillDays);
            }
            // Set on both paths, as the tally now matches this view whether it was extended or
            // read anew.
            mark = now;
        }
        // Done after the snapshot has ended, so the read transaction is not held open while the
        // report is worked out. The tally is kept after this, for the next computation to add to.
        result->report = tally->finish(settings.jump);
        result->computedAt = QDateTime::currentDateTime();
        for (int i = 0; i < result->report.findings.size(); ++i) {
            const Finding& f = result->report.findings[i];
            result->findingsOf[f.product] << i;
            if (f.kind == FindingKind::Unregistered)
                result->newestUnregistered = std::max(result->newestUnregistered, f.lastStamp);
        }
        // Starts from the unregistered devices, which are found among the findings, and is raised
        // below by the registered ones. It stays 0 if the period has no readings.
        result->newestAll = result->newestUnregistered;
        for (const DeviceRow& d : result->report.devices) {
            Stamp& newest = result->newestOfLine[d.lineName];
            newest = std::max(newest, d.track.lastStamp);
            result->newestAll = std::max(result->newestAll, d.track.lastStamp);
        }
    } catch (const std::exception& e) {
        tally.reset();  // perhaps half brought up to date: read anew next time
        // The connection may be what failed, so the next use on this thread opens another.
        dropConnection();
        error = QString::fromUtf8(e.what());
    }
    std::vector<Wake> waiters;
    {
        // The outcome and the end of `running` are published under one lock: a request sees either
        // the work still going on or its result.
        const std::lock_guard lock(mutex);
        Entry& entry = cache.at(key);
        entry.running = false;
        if (error.isEmpty()) {
            entry.held = std::move(result);
            entry.error.clear();
            entry.tally = std::move(tally);
            entry.mark = mark;
        } else {
            // An earlier analysis stays in `held` and goes on being shown. The entry's tally is
            // empty since the move above, so the next attempt reads the period anew.
            entry.error = error;
        }
        // Taken out under the lock and called after it is released: a wake lets its request run
        // again, and that takes the same mutex in analysisOf(). After trim() the reference `entry`
        // may no longer be valid.
        waiters.swap(entry.waiters);
        trim();
    }
    for (const Wake& w : waiters)
        if (w)
            w();
}

// The watcher's test of a change, on a connection of its own.
void Site::State::watch()
{
    storage::DatabaseConnection connection;
    // Null means there is nothing to compare with: before the first look, after a failure, and
    // after an immutable file was found changed.
    QString last;
    const bool postgres = storage::isPostgresUri(location);
    for (bool first = true;; first = false) {
        if (first) {
            // The first look is the baseline of every analysis: the
            // constructor waits for it.
        } else {
            {
                // Reached after the first look has ended, even if it failed, so the constructor
                // does not wait out its time on a database that cannot be read.
                const std::lock_guard lock(mutex);
                watching = true;
            }
            watchStarted.notify_all();
            std::unique_lock lock(mutex);
            // The condition is `stopping` alone, so signals meant for the workers do not shorten
            // the pause between looks, while shutdown ends it at once.
            wakeWorkers.wait_for(lock, std::chrono::milliseconds(settings.watchMs), [&] { return stopping; });
            if (stopping)
                return;
        }
        try {
            // The connection stays open between looks and is opened again here after a failure or
            // a change of an immutable file.
            if (!connection.isOpen())
                connection.open(location, storage::OpenSettings{.readOnly = true});
            QSqlQuery q(connection.database());
            QString now;
            if (postgres) {
                // Inserts raise a key at once; updates and deletes reach the
                // statistics within a few seconds of their commit.
                storage::runStatement(q, QStringLiteral("select coalesce(max(id), 0) from tab_charge"));
                if (q.next())
                    now = q.value(0).toString() + u' ';
                now += postgresOthers(q);
            } else {
                // This value tells of commits by other connections, and can be compared only with
                // earlier values from the same connection. That is one reason for the watcher to
                // keep its own.
                storage::runStatement(q, QStringLiteral("pragma data_version"));
                if (q.next())
                    now = q.value(0).toString();
                // SQLite does not look for changes in a file opened as immutable, so the number
                // above would stay the same. The file's size, its time and the presence of a
                // write-ahead log are compared instead.
                if (storage::connectionIsImmutable(connection.database())) {
                    // Nobody wrote it when it was opened; a writer makes the log.
                    const QFileInfo file(location);
                    const QFileInfo log(location + QStringLiteral("-wal"));
                    now += QStringLiteral(" %1 %2 %3")
                               .arg(file.size())
                               .arg(file.lastModified().toMSecsSinceEpoch())
                               .arg(log.exists());
                }
            }
            // Ends the statement before the connection may be closed below, and keeps no read open
            // during the pause.
            q = QSqlQuery();
            if (!last.isNull() && now != last) {
                // Nothing is computed here: held analyses become stale, and the next request for
                // one queues it.
                ++version;
                if (!postgres && storage::connectionIsImmutable(connection.database())) {
                    // Each thread's connection to an immutable file may show outdated content, so
                    // db() has to open them all again. The watcher closes its own too, and its
                    // next look sets a new baseline without counting as a change.
                    ++generation;
                    connection.close();
                    now.clear();
                    last = QString();
                    continue;
                }
            }
            last = now;
        } catch (const std::exception&) {
            connection.close();
            last = QString();
            ++version;  // what comes back may differ: compute again
        }
    }
}

namespace {

// Everything a request's handling needs, on the calling thread.
class Pages {
public:
    // Keeps references only, so the object must not outlive the call of Site::handle() that
    // creates it.
    Pages(Site::State& m, const Request& r, const QString& user, const Wake& wake) : m(m), r(r), user(user), wake(wake)
    { }

    // An empty result means that the request's wake was stored with an analysis being worked out;
    // the same request is expected again after the wake.
    std::optional<Response> route();

private:
    Scope scope(bool withLine = true);
    // pathName tells where the name came from. An unknown line in the path is a page that does not
    // exist (404); one in the query is a wrong parameter (400).
    QString resolveLine(const QString& name, bool pathName);
    // The analysis of the scope; nullopt when it is being worked out (wake
    // is called when it is ready).
    std::shared_ptr<const Analysis> analysisOf(const Scope& s, bool* stale);
    std::shared_ptr<const Analysis> heldFor(const Scope& s, const QString& lineId);
    QString computedNote(const Analysis& a, bool stale);
    QByteArray frame(const QString& title, const QString& body, const QString& current, const Scope& s);
    // The frame around a memorised body (UTF-8), its note put in its place.
    QByteArray framed(const QString& title, const QByteArray& body, const QString& note, const QString& current,
                      const Scope& s);
    QStringList lineNames();
    // `extra` is finished HTML put before the button, such as the findings page's choice of kind.
    QString periodForm(const Scope& s, const QString& action, const QString& extra = QString(), bool withLine = true);

    std::optional<Response> overview(bool api);
    std::optional<Response> findings(bool api);
    std::optional<Response> line(const QString& name, bool api);
    std::optional<Response> device(const QString& product, bool api, bool csv);
    std::optional<Response> search();
    std::optional<Response> workbook();

    Site::State& m;
    const Request& r;
    const QString& user;
    const Wake& wake;
};

Scope Pages::scope(bool withLine)
{
    Scope s;
    const QDate today = QDate::currentDate();
    // The end comes first because the default start is six months before it, not before today. An
    // end of 2024-08-31 gives a start of 2024-02-29, as addMonths() falls back to the last day of
    // a shorter month.
    s.to = dateParameter(r, QStringLiteral("to"), today);
    s.from = dateParameter(r, QStringLiteral("from"), s.to.addMonths(-6));
    // A period of a single day is allowed, as both ends belong to it.
    if (s.to < s.from)
        badRequest(QStringLiteral("时段的结束日（%1）早于开始日（%2）。").arg(dayText(s.to), dayText(s.from)));
    // Pages about one line or one device pass false: a "line" parameter is ignored there, and no
    // name is looked up for it.
    if (withLine) {
        const QString name = r.queryValue(QStringLiteral("line"));
        // The word for "all" is treated like an empty choice, so both give the same cache key and
        // the same links.
        if (!name.isEmpty() && name != records::allWord()) {
            s.lineId = resolveLine(name, false);
            s.lineName = name;
        }
    }
    return s;
}

QString Pages::resolveLine(const QString& name, bool pathName)
{
    // Checked before the database is asked and before the name is put into an error message.
    if (name.size() > kMaxQueryText)
        badRequest(QStringLiteral("线路名称过长。"));
    try {
        return report::lineIdFor(m.db(), name);
    } catch (const cli::EExitError& e) {
        // Other failures are not the client's mistake; they pass through route() to
        // Site::handle(), which answers 503.
        if (e.exitCode() != report::ExitUnknownLine)
            throw;
        const QString message = QStringLiteral("没有名为“%1”的线路。").arg(name);
        if (pathName)
            notFound(message);
        badRequest(message);
    }
}

// Returns at once in each case. A held analysis is handed out even if stale, with a new
// computation queued behind it. Without one the key is queued, the wake is stored and null is
// returned. A failed first computation or a full queue throws a 503.
std::shared_ptr<const Analysis> Pages::analysisOf(const Scope& s, bool* stale)
{
    const QString key = s.key();
    std::unique_lock lock(m.mutex);
    auto it = m.cache.find(key);
    if (it == m.cache.end()) {
        it = m.cache.emplace(key, Site::State::Entry()).first;
        // The worker reads the scope from the entry, because the key alone does not carry the
        // line's name or the dates in usable form.
        it->second.scope = s;
    }
    Site::State::Entry& e = it->second;
    e.lastUse = ++m.useClock;
    const quint64 version = m.version.load();
    // A failure is reported once and then cleared. With an analysis held, the error is not shown:
    // the old one is served as stale if the data has moved on, and is queued again below.
    if (!e.error.isEmpty() && !e.running && !e.queued) {
        const QString error = e.error;
        e.error.clear();  // the next request tries again
        if (!e.held) {
            lock.unlock();
            throw HttpError{503, QStringLiteral("无法读取数据库，请稍后再试（%1）。").arg(error)};
        }
    }
    const bool busy = e.running || e.queued;
    if (e.held) {
        *stale = e.held->version != version;
        // With the queue full the stale analysis is served all the same, and a later request gets
        // it queued.
        if (*stale && !busy && int(m.queue.size()) < kMaxQueued) {
            e.queued = true;
            m.queue.push_back(key);
            m.wakeWorkers.notify_all();
        }
        // The wake is not stored on this path, since the request is answered now.
        return e.held;
    }
    if (!busy) {
        if (int(m.queue.size()) >= kMaxQueued) {
            // The entry has neither a result nor a worker coming for it, so it would only take up
            // room. `e` must not be used after this.
            m.cache.erase(it);
            lock.unlock();
            throw HttpError{503, QStringLiteral("正在计算的时段过多，请稍后再试。")};
        }
        e.queued = true;
        m.queue.push_back(key);
        m.wakeWorkers.notify_all();
    }
    // Stored under the same lock that compute() takes to collect the waiters, so a computation
    // ending just now cannot miss this one. If the key was already queued or running, the request
    // simply joins it.
    e.waiters.push_back(wake);
    // The entry just used has a waiter by now, so it is not the one dropped to make room.
    m.trim();
    return nullptr;
}

std::shared_ptr<const Analysis> Pages::heldFor(const Scope& s, const QString& lineId)
{
    // The device's findings from an analysis of the period already held:
    // of every line, or of the device's own.
    const std::lock_guard lock(m.mutex);
    // An analysis of every line is tried first, then one of the device's own line. Nothing is
    // queued and the entry's last use is not updated, so looking at devices does not keep an
    // analysis in the cache. For an unregistered device both ids are empty and the same key is
    // tried twice.
    for (const QString& id : {QString(), lineId}) {
        Scope key = s;
        key.lineId = id;
        const auto it = m.cache.find(key.key());
        if (it != m.cache.end() && it->second.held)
            return it->second.held;
    }
    return nullptr;
}

QString Pages::computedNote(const Analysis& a, bool stale)
{
    // Made for each request and put in the place of kNote, since the warning appears as soon as
    // the data changes while the memorised body stays the same.
    QString note = QStringLiteral("计算于 %1").arg(a.computedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (stale)
        note += QStringLiteral("；数据已有变化，正在重新计算，稍后刷新可见");
    return QStringLiteral("<p class=\"computed\">%1</p>").arg(note);
}

QByteArray Pages::frame(const QString& title, const QString& body, const QString& current, const Scope& s)
{
    return page(PageFrame{.title = title, .body = body, .user = user, .current = current, .periodQuery = s.query()});
}

QByteArray Pages::framed(const QString& title, const QByteArray& body, const QString& note, const QString& current,
                         const Scope& s)
{
    // Everything after the body is the frame's own ("</main>..."), so the
    // last mark is the body's place whatever the title or the user hold.
    const QByteArray shell = frame(title, QStringLiteral("\x02"), current, s);
    // The body's place is found in the finished frame, so the memorised UTF-8 is copied in without
    // being converted to a QString and back.
    const qsizetype at = shell.lastIndexOf('\x02');
    const QByteArray mark = kNote.toUtf8();
    const qsizetype noteAt = body.indexOf(mark);
    QByteArray out;
    // One UTF-16 unit of the note takes at most three bytes in UTF-8, so this is enough for
    // everything appended.
    out.reserve(shell.size() + body.size() + note.size() * 3);
    out += QByteArrayView(shell).first(at);
    // A body that carries no mark is taken whole, and the note is then not shown.
    if (noteAt >= 0) {
        out += QByteArrayView(body).first(noteAt);
        out += note.toUtf8();
        out += QByteArrayView(body).sliced(noteAt + mark.size());
    } else {
        out += body;
    }
    // Goes on after the placeholder, which is a single byte.
    out += QByteArrayView(shell).sliced(at + 1);
    return out;
}

QStringList Pages::lineNames()
{
    QStringList names;
    // Several lines may share a name, and the select sends names, so each is listed once, in the
    // order loaded.
    for (const analysis::Line& l : report::loadLines(m.db(), QString()))
        if (!l.name.isEmpty() && !names.contains(l.name))
            names << l.name;
    return names;
}

QString Pages::periodForm(const Scope& s, const QString& action, const QString& extra, bool withLine)
{
    // The dates need no escaping, as they are written from QDate values. The action carries no
    // query: a GET form replaces it with its own fields.
    QString form = QStringLiteral("<form class=\"period\" method=\"get\" action=\"%1\">"
                                  "<label>从 <input type=\"date\" name=\"from\" value=\"%2\" required></label>"
                                  "<label>至 <input type=\"date\" name=\"to\" value=\"%3\" required></label>")
                       .arg(escape(action), dayText(s.from), dayText(s.to));
    if (withLine) {
        form += QStringLiteral("<label>线路 <select name=\"line\"><option value=\"\">所有</option>");
        // Reads the line names from the database. Inside a memorised body the list stays as it was
        // until that body is made again.
        for (const QString& name : lineNames())
            form += QStringLiteral("<option value=\"%1\"%2>%1</option>")
                        .arg(escape(name), name == s.lineName ? QStringLiteral(" selected") : QString());
        form += QStringLiteral("</select></label>");
    }
    return form + extra + QStringLiteral("<button>查看</button></form>");
}

QJsonObject summaryJson(const SummaryRow& s)
{
    // Used for the single rows and for the total, so both have the same fields; the caller adds
    // "newest".
    return QJsonObject{{"line_name", s.lineName}, {"devices", s.registered}, {"read", s.read},
                       {"readings", s.readings},  {"increase", s.increase},  {"flagged", s.flagged}};
}

QJsonObject scopeJson(const Scope& s, const Analysis& a, bool stale)
{
    return QJsonObject{{"from", dayText(s.from)},
                       {"to", dayText(s.to)},
                       {"line", s.lineName},
                       {"computed_at", a.computedAt.toString(Qt::ISODate)},
                       {"stale", stale}};
}

std::optional<Response> Pages::overview(bool api)
{
    const Scope s = scope();
    bool stale = false;
    const auto a = analysisOf(s, &stale);
    if (!a)
        return std::nullopt;
    const Report& rep = a->report;
    // The summary begins with one row per line, as many as there are in `monthly`. A row beyond
    // them stands for the unregistered devices and has no line to link to.
    const int lineRows = int(rep.monthly.size());
    const Stamp newestAll = a->newestAll;
    const auto newestOf = [&](int row) {
        return row < lineRows ? a->newestOfLine.value(rep.summary[row].lineName) : a->newestUnregistered;
    };

    if (api) {
        // The JSON is built for each request and not memorised, since it holds the "stale" flag
        // itself.
        QJsonObject o = scopeJson(s, *a, stale);
        QJsonArray rows;
        for (int i = 0; i < rep.summary.size(); ++i) {
            QJsonObject row = summaryJson(rep.summary[i]);
            row.insert("newest", stampOrEmpty(newestOf(i)));
            rows.append(row);
        }
        o.insert("rows", rows);
        QJsonObject total = summaryJson(rep.total);
        total.insert("newest", stampOrEmpty(newestAll));
        o.insert("total", total);
        o.insert("unreadable", rep.unreadable);
        QJsonArray monthly;
        for (const analysis::LineMonths& l : rep.monthly) {
            QJsonArray months;
            for (const analysis::MonthTotal& mt : l.months)
                months.append(QJsonObject{{"month", monthText(mt.month)}, {"increase", mt.increase}});
            monthly.append(QJsonObject{{"line_name", l.lineName}, {"months", months}});
        }
        o.insert("monthly", monthly);
        return json(200, o);
    }

    // The name in front keeps this body apart from other pages' bodies of the same period. memo()
    // calls the lambda before it returns or not at all, so capturing by reference is fine.
    const QByteArray content = a->memo(QStringLiteral("overview|") + s.query(), [&] {
        QString body = periodForm(s, QStringLiteral("/overview"));
        body += QStringLiteral("<p class=\"actions\">%1</p>")
                    .arg(link(QStringLiteral("/report.xlsx?") + s.query(), QStringLiteral("下载报告（.xlsx）")));
        body += kNote;
        QString rows;
        // A copy whose line is set for each row, so that a row's count of flagged devices opens
        // the findings of that line alone.
        Scope findingScope = s;
        for (int i = 0; i < rep.summary.size(); ++i) {
            const SummaryRow& row = rep.summary[i];
            const QString name = i < lineRows ? link(lineHref(row.lineName, s), row.lineName) : escape(row.lineName);
            findingScope.lineName = i < lineRows ? row.lineName : QString();
            // No link when the count is 0 or the row is not a line: findings can be filtered by
            // line, and the unregistered devices have none.
            const QString flagged = row.flagged > 0 && i < lineRows
                ? link(QStringLiteral("/findings?") + findingScope.query(), QString::number(row.flagged))
                : QString::number(row.flagged);
            rows += QStringLiteral("<tr>") + cell(name) + numberCell(row.registered) + numberCell(row.read)
                + numberCell(row.readings) + numberCell(row.increase) + cell(flagged, QStringLiteral("num"))
                + cell(escape(stampOrEmpty(newestOf(i)))) + QStringLiteral("</tr>");
        }
        const SummaryRow& t = rep.total;
        // The total's count links with the page's own scope, so it opens the findings of all the
        // rows above it.
        rows += QStringLiteral("<tr class=\"total\">") + cell(escape(t.lineName)) + numberCell(t.registered)
            + numberCell(t.read) + numberCell(t.readings) + numberCell(t.increase)
            + cell(link(QStringLiteral("/findings?") + s.query(), QString::number(t.flagged)), QStringLiteral("num"))
            + cell(escape(stampOrEmpty(newestAll))) + QStringLiteral("</tr>");
        body += table(report::summaryTitles() << QStringLiteral("最新读数时间"), rows, QStringLiteral("summary"));
        if (rep.unreadable > 0)
            body += QStringLiteral("<p>时间无法识别的读数：%1 条（不参与统计）。</p>").arg(rep.unreadable);
        body += QStringLiteral("<h2>每月放电增量</h2><div class=\"charts\">");
        for (const analysis::LineMonths& l : rep.monthly) {
            QList<Bar> bars;
            for (const analysis::MonthTotal& mt : l.months)
                bars << Bar{monthText(mt.month), mt.increase};
            body += barChart(QStringLiteral("%1 每月放电增量").arg(l.lineName), bars);
        }
        body += QStringLiteral("</div>");
        return body.toUtf8();
    });
    return html(200, framed(QStringLiteral("概览"), content, computedNote(*a, stale), QStringLiteral("overview"), s));
}

std::optional<Response> Pages::findings(bool api)
{
    const Scope s = scope();
    const QString kindText = r.queryValue(QStringLiteral("kind"));
    std::optional<FindingKind> kind;
    // The parameter holds the displayed name of a kind. An unknown name is refused before an
    // analysis is asked for, so it costs no computation.
    if (!kindText.isEmpty() && kindText != records::allWord()) {
        for (const FindingKind k : kKinds)
            if (kindName(k) == kindText)
                kind = k;
        if (!kind)
            badRequest(QStringLiteral("没有名为“%1”的异常种类。").arg(kindText.left(kMaxQueryText)));
    }
    bool stale = false;
    const auto a = analysisOf(s, &stale);
    if (!a)
        return std::nullopt;
    // Pointers into the shared analysis, which `a` keeps alive until the answer is built, even if
    // the cache replaces it meanwhile.
    QList<const Finding*> shown;
    for (const Finding& f : a->report.findings)
        if (!kind || f.kind == *kind)
            shown << &f;

    if (api) {
        QJsonObject o = scopeJson(s, *a, stale);
        QJsonArray list;
        for (const Finding* f : shown)
            list.append(QJsonObject{{"produ_id", f->product},
                                    {"line_name", f->lineName},
                                    {"tow_name", f->tower},
                                    {"abc", f->phase},
                                    {"kind", kindName(f->kind)},
                                    {"detail", f->detail},
                                    {"take_date", stampOrEmpty(f->lastStamp)}});
        o.insert("kind", kind ? kindName(*kind) : QString());
        o.insert("findings", list);
        return json(200, o);
    }

    // The kind is part of the key: without it, the list made for one kind would be shown for
    // another.
    const QByteArray content =
        a->memo(QStringLiteral("findings|") + s.query() + u'|' + (kind ? kindName(*kind) : QString()), [&] {
            QString kinds = QStringLiteral("<label>异常 <select name=\"kind\"><option value=\"\">所有</option>");
            // With no kind chosen, `kind` is empty and equals none of them, so the first option,
            // "all", stays selected.
            for (const FindingKind k : kKinds)
                kinds += QStringLiteral("<option%1>%2</option>")
                             .arg(kind == k ? QStringLiteral(" selected") : QString(), kindName(k));
            kinds += QStringLiteral("</select></label>");
            QString body = periodForm(s, QStringLiteral("/findings"), kinds);
            body += kNote;
            body += QStringLiteral("<p>共 %1 条。</p>").arg(shown.size());
            QString rows;
            for (const Finding* f : shown)
                rows += QStringLiteral("<tr>") + cell(link(deviceHref(f->product, s), f->product))
                    + cell(escape(f->lineName)) + cell(escape(f->tower)) + cell(escape(f->phase))
                    + cell(escape(kindName(f->kind)), QStringLiteral("flag")) + cell(escape(f->detail))
                    + cell(escape(stampOrEmpty(f->lastStamp))) + QStringLiteral("</tr>");
            body += table(report::findingTitles(), rows, QStringLiteral("findings"));
            return body.toUtf8();
        });
    return html(200, framed(QStringLiteral("异常"), content, computedNote(*a, stale), QStringLiteral("findings"), s));
}

std::optional<Response> Pages::line(const QString& name, bool api)
{
    if (name.isEmpty())
        notFound(QStringLiteral("没有指明线路。"));
    // The line comes from the path, so its name and id are filled in after the period. The
    // analysis is then the same cached one that the findings page uses with this line chosen.
    Scope s = scope(false);
    s.lineId = resolveLine(name, true);
    s.lineName = name;
    bool stale = false;
    const auto a = analysisOf(s, &stale);
    if (!a)
        return std::nullopt;
    const Report& rep = a->report;
    QMap<QString, QList<const DeviceRow*>> byTower;  // in natural order below
    for (const DeviceRow& d : rep.devices)
        byTower[d.device.tower] << &d;
    QStringList towers = byTower.keys();
    // The map has the towers in plain text order; this puts them in natural order, and names that
    // compare equal keep their place.
    std::stable_sort(towers.begin(), towers.end(), analysis::naturalLess);
    // A device may have several findings of one kind; each kind is listed once, in the order of
    // the findings.
    const auto findingsOf = [&](const QString& product) {
        QStringList kinds;
        for (int i : a->findingsOf.value(product))
            if (!kinds.contains(kindName(rep.findings[i].kind)))
                kinds << kindName(rep.findings[i].kind);
        return kinds;
    };
    QList<Bar> bars;
    for (const analysis::LineMonths& l : rep.monthly)
        for (const analysis::MonthTotal& mt : l.months)
            bars << Bar{monthText(mt.month), mt.increase};

    if (api) {
        QJsonObject o = scopeJson(s, *a, stale);
        o.insert("line_name", name);
        QJsonArray list;
        for (const QString& tower : towers) {
            QJsonArray devices;
            for (const DeviceRow* d : byTower.value(tower)) {
                QJsonObject dev{{"produ_id", d->device.product},
                                {"abc", d->device.phase},
                                {"readings", d->track.readings},
                                {"increase", d->track.increase},
                                {"take_date", stampOrEmpty(d->track.lastStamp)},
                                {"bett_con", d->track.lastBattery},
                                {"findings", QJsonArray::fromStringList(findingsOf(d->device.product))}};
                // The last count may be missing, and then JSON null is sent, which a client can
                // tell from a count of 0.
                dev.insert("charge_time", d->track.lastCount ? QJsonValue(*d->track.lastCount) : QJsonValue());
                devices.append(dev);
            }
            list.append(QJsonObject{{"tow_name", tower}, {"devices", devices}});
        }
        o.insert("towers", list);
        QJsonArray months;
        for (const Bar& b : bars)
            months.append(QJsonObject{{"month", b.label}, {"increase", b.value}});
        o.insert("months", months);
        return json(200, o);
    }

    const QByteArray content = a->memo(QStringLiteral("line|") + s.query(), [&] {
        QString body = periodForm(s, QStringLiteral("/lines/") + urlPart(name), QString(), false);
        body += QStringLiteral("<p class=\"actions\">%1 %2</p>")
                    .arg(link(QStringLiteral("/findings?") + s.query(), QStringLiteral("本线路的异常")),
                         link(QStringLiteral("/report.xlsx?") + s.query(), QStringLiteral("下载报告（.xlsx）")));
        body += kNote;
        // A phase of a tower may have more than one device; they share a cell, and one finding on
        // any of them marks the whole cell. With no device the cell is empty but still there, so
        // the columns stay aligned.
        const auto phaseCell = [&](const QList<const DeviceRow*>& devices) {
            QString html;
            bool flagged = false;
            for (const DeviceRow* d : devices) {
                const QStringList kinds = findingsOf(d->device.product);
                flagged = flagged || !kinds.isEmpty();
                html += QStringLiteral("<div class=\"device\">")
                    + link(deviceHref(d->device.product, s), d->device.product);
                // A device without readings in the period is still listed, with a sentence instead
                // of values, so a silent device is not overlooked.
                if (d->track.readings > 0) {
                    html += QStringLiteral("<br>计数 %1")
                                .arg(d->track.lastCount ? QString::number(*d->track.lastCount) : QStringLiteral("—"));
                    if (!d->track.lastBattery.isEmpty())
                        html += QStringLiteral(" · 电池 %1").arg(escape(d->track.lastBattery));
                    html += QStringLiteral("<br><small>%1</small>").arg(escape(stampOrEmpty(d->track.lastStamp)));
                } else {
                    html += QStringLiteral("<br><small>本时段无读数</small>");
                }
                for (const QString& k : kinds)
                    html += QStringLiteral("<br><strong class=\"flag\">⚠ %1</strong>").arg(escape(k));
                html += QStringLiteral("</div>");
            }
            return cell(html, flagged ? QStringLiteral("flagged") : QString());
        };
        // Phases A, B and C in their columns; a phase written otherwise in
        // a fourth, shown only when there is one.
        struct Tower {
            QString name;
            QList<const DeviceRow*> phases[4];
        };
        QList<Tower> rowsOf;
        bool others = false;
        for (const QString& tower : towers) {
            Tower t{tower, {}};
            for (const DeviceRow* d : byTower.value(tower)) {
                // Spaces and case are ignored, so " a" goes to column A. An empty phase goes to
                // the fourth column.
                const QString p = d->device.phase.trimmed().toUpper();
                const int i = p == QLatin1String("A") ? 0
                    : p == QLatin1String("B")         ? 1
                    : p == QLatin1String("C")         ? 2
                                                      : 3;
                t.phases[i] << d;
            }
            // One tower with such a device is enough to give each row the fourth cell, so that
            // rows and head have the same number of columns.
            others = others || !t.phases[3].isEmpty();
            rowsOf << t;
        }
        QString rows;
        for (const Tower& t : rowsOf) {
            // The id is what links from the device page and the search jump to, with "#tower-" and
            // the name. A change here has to be made in device() and search() too.
            rows += QStringLiteral("<tr id=\"%1\"><th scope=\"row\">%2</th>")
                        .arg(escape(QStringLiteral("tower-") + t.name), escape(t.name))
                + phaseCell(t.phases[0]) + phaseCell(t.phases[1]) + phaseCell(t.phases[2])
                + (others ? phaseCell(t.phases[3]) : QString()) + QStringLiteral("</tr>");
        }
        QStringList titles{QStringLiteral("杆塔"), QStringLiteral("A相"), QStringLiteral("B相"), QStringLiteral("C相")};
        if (others)
            titles << QStringLiteral("其他");
        body += QStringLiteral("<p>%1 基杆塔，%2 台设备。</p>").arg(towers.size()).arg(rep.devices.size());
        body += table(titles, rows, QStringLiteral("towers"));
        body += QStringLiteral("<h2>每月放电增量</h2>") + barChart(QStringLiteral("%1 每月放电增量").arg(name), bars);
        return body.toUtf8();
    });
    return html(200, framed(QStringLiteral("线路 %1").arg(name), content, computedNote(*a, stale), QString(), s));
}

std::optional<Response> Pages::device(const QString& product, bool api, bool csv)
{
    if (product.isEmpty() || product.size() > kMaxQueryText)
        notFound(QStringLiteral("没有这台设备。"));
    const Scope s = scope(false);
    QSqlDatabase& db = m.db();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The left join keeps a device whose line is not in the table of lines. If it is registered
    // more than once, the order by ids makes the first entry the one shown each time.
    storage::runStatement(q,
                          QStringLiteral("select d.line_id, l.line_name, d.tow_name, d.ABC from tab_id_name d"
                                         " left join tab_line_info l on l.line_id = d.line_id"
                                         " where d.produ_id = ? order by d.id, l.id"),
                          {product});
    const bool registered = q.next();
    const QString lineId = registered ? q.value(0).toString() : QString();
    const QString lineName = registered ? q.value(1).toString() : QString();
    const QString tower = registered ? q.value(2).toString() : QString();
    const QString phase = registered ? q.value(3).toString() : QString();
    // A new query object ends the first statement, of which at most one row was fetched.
    q = QSqlQuery(db);
    q.setForwardOnly(true);
    storage::runStatement(q, QStringLiteral("select count(*) from tab_charge where produ_id = ?"), {product});
    const qint64 total = q.next() ? q.value(0).toLongLong() : 0;
    // Readings alone are enough for a page: a device that sends but is not registered is shown as
    // such. Only a number with neither is unknown.
    if (!registered && total == 0)
        notFound(QStringLiteral("没有产品编号为“%1”的设备。").arg(product));

    struct Row {
        QString stamp;
        // Kept as a QVariant, so that a missing count stays different from 0 until it is written
        // out.
        QVariant count;
        QString battery;
    };
    // Newest first, with the id deciding between equal times, so that a row does not change pages
    // when two readings share a time.
    const auto readings = [&](qint64 limit, qint64 offset) {
        QList<Row> rows;
        QSqlQuery rq(db);
        rq.setForwardOnly(true);
        storage::runStatement(rq,
                              QStringLiteral("select take_date, charge_time, bett_con from tab_charge"
                                             " where produ_id = ? order by take_date desc, id desc limit ? offset ?"),
                              {product, limit, offset});
        while (rq.next())
            rows << Row{storage::stampTextOf(rq.value(0)), rq.value(1), rq.value(2).toString()};
        return rows;
    };

    // The download holds the device's whole history, not just the chosen period. Text goes through
    // csvText(); the count is written as a bare number, or left empty when there is none.
    if (csv) {
        QString text = QStringLiteral("产品编号,线路,杆塔,相,读数时间,放电次数,电池状态\r\n");
        for (const Row& row : readings(std::max<qint64>(total, 1), 0))
            text +=
                QStringList{
                    csvText(product),    csvText(lineName),
                    csvText(tower),      csvText(phase),
                    csvText(row.stamp),  row.count.isNull() ? QString() : QString::number(row.count.toLongLong()),
                    csvText(row.battery)}
                    .join(u',')
                + QStringLiteral("\r\n");
        Response resp;
        resp.contentType = "text/csv; charset=utf-8";
        // The byte order mark lets spreadsheet programs recognise UTF-8; without it the Chinese
        // titles may come out garbled.
        resp.body = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        resp.headers << qMakePair(QByteArray("Content-Disposition"),
                                  attachment(QStringLiteral("velmora-%1.csv").arg(fileNamePart(product))));
        return resp;
    }

    const int perPage = api ? kApiPageRows : kPageRows;
    // Rounds up: 250 readings make (250 + 99) / 100 = 3 pages here and (250 + 999) / 1000 = 1 for
    // the API. A device without readings has one empty page, so page 1 is always valid.
    const qint64 pages = std::max<qint64>(1, (total + perPage - 1) / perPage);
    qint64 pageNo = 1;
    if (r.hasQuery(QStringLiteral("page"))) {
        bool ok = false;
        pageNo = r.queryValue(QStringLiteral("page")).toLongLong(&ok);
        // A number past the end is refused instead of giving an empty list. The check also keeps
        // the offset below the total: page 3 of 250 readings starts at (3 - 1) * 100 = 200.
        if (!ok || pageNo < 1 || pageNo > pages)
            badRequest(QStringLiteral("页码应为 1 到 %1 之间的整数。").arg(pages));
    }
    const QList<Row> shown = readings(perPage, (pageNo - 1) * perPage);

    if (api) {
        QJsonArray list;
        for (const Row& row : shown)
            list.append(
                QJsonObject{{"take_date", row.stamp},
                            {"charge_time", row.count.isNull() ? QJsonValue() : QJsonValue(row.count.toLongLong())},
                            {"bett_con", row.battery}});
        QJsonObject o{{"produ_id", product}, {"registered", registered}, {"line_name", lineName}, {"tow_name", tower},
                      {"abc", phase},        {"total", total},           {"page", pageNo},        {"pages", pages},
                      {"readings", list}};
        // The period's findings when its analysis is held; null when not
        // (this answer never waits for one).
        if (const auto held = heldFor(s, lineId)) {
            QJsonArray findings;
            // value() gives an empty list for a device without findings, so the answer has an
            // empty array then, different from the null for "not computed".
            for (int i : held->findingsOf.value(product)) {
                const Finding& f = held->report.findings[i];
                findings.append(QJsonObject{
                    {"kind", kindName(f.kind)}, {"detail", f.detail}, {"take_date", stampOrEmpty(f.lastStamp)}});
            }
            o.insert("findings", findings);
            o.insert("computed_at", held->computedAt.toString(Qt::ISODate));
        } else {
            o.insert("findings", QJsonValue());
        }
        o.insert("from", dayText(s.from));
        o.insert("to", dayText(s.to));
        return json(200, o);
    }

    // The period's readings for the chart, and the findings when an analysis
    // of the period is held (this page never waits for one).
    QList<TimePoint> points;
    {
        QSqlQuery cq(db);
        cq.setForwardOnly(true);
        // The upper bound is the start of the day after `to` and is excluded, so readings late on
        // the last day are included.
        storage::runStatement(cq,
                              QStringLiteral("select take_date, charge_time from tab_charge where produ_id = ?"
                                             " and take_date >= ? and take_date < ? order by take_date, id"),
                              {product, storage::dateBound(s.from), storage::dateBound(s.to.addDays(1))});
        while (cq.next()) {
            const QString stamp = storage::stampTextOf(cq.value(0));
            // Readings with an unreadable time or no count cannot be placed on the chart and are
            // left out; the table below still shows them.
            const Stamp st = analysis::stampFromText(stamp);
            if (st > 0 && !cq.value(1).isNull())
                points << TimePoint{axisSeconds(st), cq.value(1).toLongLong(),
                                    QStringLiteral("%1：%2").arg(stamp).arg(cq.value(1).toLongLong())};
        }
    }
    QList<TimeMark> marks;
    QString findingList;
    const auto held = heldFor(s, lineId);
    if (held) {
        for (int i : held->findingsOf.value(product)) {
            const Finding& f = held->report.findings[i];
            findingList += QStringLiteral("<li><strong class=\"flag\">%1</strong> %2</li>")
                               .arg(escape(kindName(f.kind)), escape(f.detail));
            // A finding without a time appears in the list but gets no mark on the chart.
            if (f.lastStamp > 0)
                marks << TimeMark{axisSeconds(f.lastStamp), kindName(f.kind) + QStringLiteral("：") + f.detail};
        }
    }

    QString body = QStringLiteral("<dl class=\"entry\"><dt>产品编号</dt><dd>%1</dd>").arg(escape(product));
    if (registered)
        body +=
            QStringLiteral("<dt>线路</dt><dd>%1</dd><dt>杆塔</dt><dd>%2</dd><dt>相别</dt><dd>%3</dd>")
                .arg(lineName.isEmpty()
                         ? escape(lineId)
                         : link(lineHref(lineName, s) + QStringLiteral("#") + urlPart(QStringLiteral("tower-") + tower),
                                lineName),
                     escape(tower), escape(phase));
    else
        body += QStringLiteral("<dt>登记</dt><dd class=\"flag\">未登记设备</dd>");
    body += QStringLiteral("<dt>读数</dt><dd>%1 条</dd></dl>").arg(total);
    body += QStringLiteral("<p class=\"actions\">%1</p>")
                .arg(link(QStringLiteral("/devices/") + urlPart(product) + QStringLiteral(".csv"),
                          QStringLiteral("下载全部读数（CSV）")));
    body += periodForm(s, QStringLiteral("/devices/") + urlPart(product), QString(), false);
    if (held) {
        // "No findings" is said only when an analysis was looked at; without one the page says
        // that they have not been computed.
        body += findingList.isEmpty()
            ? QStringLiteral("<p>本时段无异常。</p>")
            : QStringLiteral("<h2>本时段的异常</h2><ul class=\"findings\">") + findingList + QStringLiteral("</ul>");
        body += computedNote(*held, held->version != m.version.load());
    } else {
        // The link leads to the findings of every line for this period. Opening it has that
        // analysis computed, and heldFor() looks for exactly that one first.
        body += QStringLiteral("<p>本时段的异常尚未计算：%1。</p>")
                    .arg(link(QStringLiteral("/findings?") + s.query(), QStringLiteral("查看异常")));
    }
    body += timeChart(QStringLiteral("%1 放电次数（%2 至 %3）").arg(product, dayText(s.from), dayText(s.to)), points,
                      marks);
    body += QStringLiteral("<h2>读数（最新在前）</h2>");
    QString rows;
    for (const Row& row : shown)
        rows += QStringLiteral("<tr>") + cell(escape(row.stamp))
            + cell(row.count.isNull() ? QString() : QString::number(row.count.toLongLong()), QStringLiteral("num"))
            + cell(escape(row.battery)) + QStringLiteral("</tr>");
    body += table({QStringLiteral("读数时间"), QStringLiteral("放电次数"), QStringLiteral("电池状态")}, rows);
    if (pages > 1) {
        // The period goes along from page to page, so the chart and findings stay the same while
        // the readings are turned.
        const QString base =
            QStringLiteral("/devices/") + urlPart(product) + u'?' + s.query() + QStringLiteral("&page=");
        body += QStringLiteral("<nav class=\"pages\">");
        if (pageNo > 1)
            body += link(base + QString::number(pageNo - 1), QStringLiteral("上一页"));
        body += QStringLiteral(" 第 %1 / %2 页 ").arg(pageNo).arg(pages);
        if (pageNo < pages)
            body += link(base + QString::number(pageNo + 1), QStringLiteral("下一页"));
        body += QStringLiteral("</nav>");
    }
    return html(200, frame(QStringLiteral("设备 %1").arg(product), body, QString(), s));
}

std::optional<Response> Pages::search()
{
    const Scope s = scope(false);
    const QString text = r.queryValue(QStringLiteral("q")).trimmed();
    if (text.size() > kMaxQueryText)
        badRequest(QStringLiteral("搜索内容过长。"));
    if (text.isEmpty())
        return html(200,
                    frame(QStringLiteral("搜索"), QStringLiteral("<p>请输入产品编号（或其末尾几位）或杆塔名称。</p>"),
                          QStringLiteral("search"), s));
    QSqlDatabase& db = m.db();
    // The backslash has to be doubled first, or the ones added for % and _ would be doubled too.
    // "A_1" becomes "A\_1", and the pattern "%A\_1" finds numbers ending in just that text, with
    // the underscore taken literally.
    QString pattern = text;
    pattern.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'%', QStringLiteral("\\%"))
        .replace(u'_', QStringLiteral("\\_"));
    QStringList devices;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        storage::runStatement(
            q,
            QStringLiteral("select distinct produ_id from tab_id_name"
                           " where produ_id = ? or produ_id like ? escape '\\' order by produ_id limit ?"),
            {text, QStringLiteral("%") + pattern, kMaxSearchHits + 1});
        while (q.next())
            devices << q.value(0).toString();
    }
    // An exact product number wins over the ones that only end in it.
    if (devices.contains(text))
        return redirect(deviceHref(text, s));
    // Towers are matched by their whole name. The join leaves out devices without a known line, as
    // the link to a tower goes through its line's page.
    QList<QPair<QString, QString>> towers;  // line name, tower
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        storage::runStatement(q,
                              QStringLiteral("select distinct l.line_name, d.tow_name from tab_id_name d"
                                             " join tab_line_info l on l.line_id = d.line_id"
                                             " where d.tow_name = ? order by l.line_name limit ?"),
                              {text, kMaxSearchHits + 1});
        while (q.next())
            towers << qMakePair(q.value(0).toString(), q.value(1).toString());
    }
    const auto towerHref = [&](const QPair<QString, QString>& t) {
        return lineHref(t.first, s) + QStringLiteral("#") + urlPart(QStringLiteral("tower-") + t.second);
    };
    // A single hit, of either sort, is opened directly instead of being listed.
    if (devices.size() + towers.size() == 1)
        return redirect(devices.isEmpty() ? towerHref(towers.front()) : deviceHref(devices.front(), s));
    QString body = QStringLiteral("<p>搜索“%1”：</p>").arg(escape(text));
    if (devices.isEmpty() && towers.isEmpty())
        body += QStringLiteral("<p>没有找到匹配的设备或杆塔。</p>");
    if (!towers.isEmpty()) {
        body += QStringLiteral("<h2>杆塔</h2><ul>");
        for (const auto& t : towers.mid(0, kMaxSearchHits))
            body += QStringLiteral("<li>%1</li>").arg(link(towerHref(t), t.first + QStringLiteral(" ") + t.second));
        body += QStringLiteral("</ul>");
    }
    if (!devices.isEmpty()) {
        body += QStringLiteral("<h2>设备</h2><ul>");
        for (const QString& d : devices.mid(0, kMaxSearchHits))
            body += QStringLiteral("<li>%1</li>").arg(link(deviceHref(d, s), d));
        body += QStringLiteral("</ul>");
    }
    // The extra row asked for shows here that more exist; the lists above were cut to
    // kMaxSearchHits.
    if (devices.size() > kMaxSearchHits || towers.size() > kMaxSearchHits)
        body += QStringLiteral("<p>结果过多，只列出前 %1 个；请输入更多位。</p>").arg(kMaxSearchHits);
    return html(200, frame(QStringLiteral("搜索"), body, QStringLiteral("search"), s));
}

std::optional<Response> Pages::workbook()
{
    const Scope s = scope();
    bool stale = false;
    // A stale analysis is used as it is: the download does not wait for the new computation, and
    // `stale` is not looked at further.
    const auto a = analysisOf(s, &stale);
    if (!a)
        return std::nullopt;
    Response resp;
    resp.contentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    // Made once per analysis: the same workbook for everyone who asks.
    resp.body = a->memo(QStringLiteral("xlsx|") + s.query(), [&] {
        QSqlDatabase& db = m.db();
        QList<QList<report::Point>> series;
        // chartDevices holds row numbers of report.devices, the devices whose readings are drawn
        // in the workbook.
        for (int row : a->report.chartDevices)
            series << report::deviceSeries(db, s.period(), a->report.devices[row]);
        // The writer needs a path, so the workbook goes through a temporary folder of its own. The
        // folder is removed when the lambda ends, after its content was read into memory.
        QTemporaryDir dir;
        if (!dir.isValid())
            throw HttpError{503, QStringLiteral("无法生成报告：临时文件夹不可用。")};
        const QString path = dir.filePath(QStringLiteral("report.xlsx"));
        try {
            report::writeReport(path, a->report, series, s.lineName);
        } catch (const cli::EExitError& e) {
            // Turned into an HttpError so that the message speaks of the report; otherwise
            // Site::handle() would blame the database. Nothing is memorised on failure, so the
            // next request tries again.
            throw HttpError{503, QStringLiteral("无法生成报告：%1").arg(e.message())};
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw HttpError{503, QStringLiteral("无法生成报告：%1").arg(file.errorString())};
        return file.readAll();
    });
    QString name = QStringLiteral("velmora-report-%1-%2").arg(dayText(s.from), dayText(s.to));
    if (!s.lineName.isEmpty())
        name += u'-' + fileNamePart(s.lineName);
    resp.headers << qMakePair(QByteArray("Content-Disposition"), attachment(name + QStringLiteral(".xlsx")));
    return resp;
}

std::optional<Response> Pages::route()
{
    const QString& path = r.path;
    // Decides the form of errors as well: JSON below /api/, a page elsewhere.
    const bool api = path.startsWith(QLatin1String("/api/"));
    try {
        // HEAD takes the same way as GET, so its status and headers come from the same code.
        if (r.method != "GET" && r.method != "HEAD") {
            Response resp = api
                ? json(405, QJsonObject{{"error", statusTitle(405)}})
                : html(405, plainPage(statusTitle(405), QStringLiteral("<p>此地址只能读取。</p>"), user));
            resp.headers << qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD"));
            return resp;
        }
        if (path == QLatin1String("/"))
            return redirect(QStringLiteral("/overview"));
        if (path == QLatin1String("/style.css"))
            return Site::styleSheet();
        if (path == QLatin1String("/overview"))
            return overview(false);
        if (path == QLatin1String("/findings"))
            return findings(false);
        if (path == QLatin1String("/search"))
            return search();
        if (path == QLatin1String("/report.xlsx"))
            return workbook();
        // The number given to mid() is the length of the prefix just tested, 7 for "/lines/" and
        // 14 for its API form. It has to change along with the prefix.
        if (path.startsWith(QLatin1String("/lines/")))
            return line(path.mid(7), false);
        if (path.startsWith(QLatin1String("/devices/"))) {
            const QString rest = path.mid(9);
            // Removes the four characters of ".csv"; what is left is the product number.
            if (rest.endsWith(QLatin1String(".csv")))
                return device(rest.chopped(4), false, true);
            return device(rest, false, false);
        }
        if (path == QLatin1String("/api/v1/overview"))
            return overview(true);
        if (path == QLatin1String("/api/v1/findings"))
            return findings(true);
        if (path.startsWith(QLatin1String("/api/v1/lines/")))
            return line(path.mid(14), true);
        if (path.startsWith(QLatin1String("/api/v1/devices/")))
            return device(path.mid(16), true, false);
        // notFound() throws, and its handler just below gives the answer, so the try block needs
        // no return here.
        notFound(QStringLiteral("没有这个页面。"));
    } catch (const HttpError& e) {
        if (api)
            return json(e.status, QJsonObject{{"error", e.message}});
        // The message may quote what the client sent, so it is escaped here, once for all pages.
        // Database errors are not caught in this function and pass on to Site::handle().
        Response resp =
            html(e.status,
                 plainPage(statusTitle(e.status),
                           QStringLiteral("<p>%1</p><p><a href=\"/overview\">返回概览</a></p>").arg(escape(e.message)),
                           user));
        if (e.status == 503)
            resp.headers << qMakePair(QByteArray("Retry-After"), QByteArray("5"));
        return resp;
    }
}

}  // namespace

Site::Site(const SiteSettings& settings) : m(std::make_unique<State>())
{
    m->settings = settings;
    m->location = storage::databaseLocation(settings.location, QStringLiteral("sys.txt"));
    // Opened on the constructing thread before any other thread exists: an exception here leaves
    // nothing to join.
    m->db();  // a wrong location fails here
    for (int i = 0; i < kWorkers; ++i)
        m->workers.emplace_back([this] { m->work(); });
    m->watcher = std::thread([this] { m->watch(); });
    std::unique_lock lock(m->mutex);
    // Without the baseline, a change made right after construction could become part of the first
    // look and go unnoticed. After 30 seconds the site starts in any case.
    m->watchStarted.wait_for(lock, std::chrono::seconds(30), [&] { return m->watching; });
}

Site::~Site()
{
    {
        // Set under the mutex, so that a thread which has just tested the flag and is about to
        // sleep cannot miss the signal.
        const std::lock_guard lock(m->mutex);
        m->stopping = true;
    }
    m->wakeWorkers.notify_all();
    // A computation under way is finished before its worker ends, so this may take as long as one.
    // The threads use State through `this`, so they must be joined before it is destroyed.
    for (std::thread& t : m->workers)
        t.join();
    m->watcher.join();
}

quint64 Site::analysesStarted() const
{
    return m->started.load();
}

quint64 Site::analysesCaughtUp() const
{
    return m->caughtUp.load();
}

std::optional<Response> Site::handle(const Request& request, const QString& user, const Wake& wake)
{
    const auto failed = [&](const QString& message) {
        // The handling thread's connection may be broken; dropping it makes its next request open
        // a new one instead of failing again.
        m->dropConnection();
        const QString text = QStringLiteral("无法读取数据库，请稍后再试（%1）。").arg(message);
        Response resp;
        if (request.path.startsWith(QLatin1String("/api/"))) {
            resp = json(503, QJsonObject{{"error", text}});
        } else {
            resp = html(503, plainPage(statusTitle(503), QStringLiteral("<p>%1</p>").arg(escape(text)), user));
        }
        resp.headers << qMakePair(QByteArray("Retry-After"), QByteArray("5"));
        return resp;
    };
    try {
        // An empty result is passed on unchanged. HttpErrors have been answered inside route() by
        // now, so what arrives below is a failure to read.
        return Pages(*m, request, user, wake).route();
    } catch (const storage::EDatabaseError& e) {
        return failed(e.message());
    } catch (const cli::EExitError& e) {
        return failed(e.message());
    }
}

Response Site::styleSheet()
{
    Response r;
    r.contentType = "text/css; charset=utf-8";
    // Browsers may keep the sheet for an hour, so a change to it can take that long to be seen.
    r.headers << qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600"));
    // The class names are those written by the page functions above, so they have to change
    // together. The rule for the first five columns of the findings table follows the order of its
    // cells: product, line, tower, phase and kind stay on one line, and the detail wraps. For
    // printing, a later rule of equal weight lifts this again, so it has to stay after it.
    r.body = QByteArrayLiteral(R"css(*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%}
body{margin:0;font-family:"Noto Sans CJK SC","WenQuanYi Micro Hei","Microsoft YaHei",sans-serif;color:#1d232a;background:#f6f7f9;line-height:1.5}
header{display:flex;flex-wrap:wrap;align-items:center;justify-content:space-between;gap:.5rem;padding:.5rem 1rem;background:#123d6a;color:#fff}
header nav{display:flex;flex-wrap:wrap;align-items:center;gap:.75rem}
header a{color:#fff;text-decoration:none;font-weight:bold}
header a[aria-current=page]{text-decoration:underline}
header form{display:flex;gap:.25rem;margin:0;align-items:center}
header input{max-width:10rem}
main{padding:1rem;max-width:80rem;margin:0 auto}
h1{font-size:1.4rem;margin:.25rem 0 .75rem}
h2{font-size:1.1rem;margin:1.25rem 0 .5rem}
a{color:#0b57a4}
form.period{display:flex;flex-wrap:wrap;gap:.5rem;align-items:end;margin:.5rem 0}
form.period label{display:flex;flex-direction:column;font-size:.85rem;min-width:0;max-width:100%}
input,select,button{font:inherit;max-width:100%}
.scroll{overflow-x:auto;max-width:100%;-webkit-overflow-scrolling:touch}
table{border-collapse:collapse;background:#fff;min-width:100%}
th,td{border:1px solid #cfd6de;padding:.3rem .5rem;text-align:left;vertical-align:top;overflow-wrap:anywhere}
h1,h2,dd{overflow-wrap:anywhere}
thead th{background:#e6ecf2;position:sticky;top:0}
td.num{text-align:right;font-variant-numeric:tabular-nums}
tr.total td{font-weight:bold;background:#eef2f6}
.flag{color:#b3261e}
td.flagged{background:#fdecea;border-left:4px solid #b3261e}
table.findings{min-width:46rem}
table.findings td:nth-child(-n+5){white-space:nowrap}
table.towers td{min-width:9rem}
table.towers th[scope=row]{white-space:nowrap}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,26rem),1fr));gap:.75rem}
.device+.device{margin-top:.5rem;border-top:1px dashed #cfd6de;padding-top:.25rem}
.computed{color:#5a6570;font-size:.85rem}
dl.entry{display:grid;grid-template-columns:max-content 1fr;gap:.25rem 1rem}
dl.entry dt{font-weight:bold}
dl.entry dd{margin:0;overflow-wrap:anywhere}
figure.chart{margin:.5rem 0;max-width:48rem}
figure.chart svg{width:100%;height:auto;background:#fff;border:1px solid #cfd6de}
figure.chart figcaption{font-size:.9rem;color:#1d232a;font-weight:bold}
svg .axis{fill:none;stroke:#5a6570}
svg .tick{font-size:11px;fill:#5a6570}
svg .bar{fill:#2f6fae}
svg .bar:hover{fill:#123d6a}
svg .series{fill:none;stroke:#2f6fae;stroke-width:2}
svg .point{fill:#2f6fae}
svg .mark line{stroke:#b3261e;stroke-width:2;stroke-dasharray:4 3}
svg .mark path{fill:#b3261e}
nav.pages{margin:.75rem 0}
@media (max-width:40rem){main{padding:.5rem}header input{max-width:7rem}th,td{padding:.25rem .3rem;font-size:.9rem}}
@media print{
@page{size:A4;margin:12mm}
header,form.period,form.search,.actions,nav.pages{display:none}
body{background:#fff;font-size:9pt}
main{max-width:none;padding:0}
.scroll{overflow:visible}
table,table.findings{min-width:0;width:100%;table-layout:auto}
table.findings td:nth-child(n){white-space:normal}
th,td{padding:1pt 3pt;overflow-wrap:anywhere}
thead{display:table-header-group}
tr{break-inside:avoid}
a{color:inherit;text-decoration:none}
figure.chart{break-inside:avoid}
}
)css");
    return r;
}

}  // namespace web
