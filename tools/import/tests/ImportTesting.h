// Support for the import tests: the test data, a database's rows as lines of
// text (so that a failing case shows what stands), and the program run from
// outside.
#pragma once

#include "Import.h"
#include "ImportError.h"
#include "Schema.h"
#include "TestSupport.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '\n';
    for (const QString& s : l)
        *os << "    " << s.toStdString() << '\n';
}

namespace importer::testing {

using storage::Engine;

// A file of tools/import/tests/data.
inline QString dataFile(const QString& name)
{
    return QStringLiteral(IMPORT_TEST_DATA "/") + name;
}

// A value as a line shows it: NULL as ∅, a time stamp as 'YYYY-MM-DD HH:MM:SS'
// on either engine, a whole number without decimals.
inline QString shown(const QVariant& v)
{
    if (v.isNull())
        return QStringLiteral("∅");
    if (v.metaType().id() == QMetaType::QDateTime)
        return storage::storedDateTime(v.toDateTime());
    if (v.metaType().id() == QMetaType::Double && v.toDouble() == double(v.toLongLong()))
        return QString::number(v.toLongLong());
    return v.toString();
}

// The rows of a query on the database at `where`, one line each: "a|b|∅".
inline QStringList rows(const QString& where, const QString& sql)
{
    static QAtomicInt counter;
    const QString name = QStringLiteral("import_rows_%1").arg(counter.fetchAndAddRelaxed(1));
    QStringList lines;
    {
        QSqlDatabase db = storage::openToolDatabase(where, name, false);
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i)
                values << shown(q.value(i));
            lines << values.join(u'|');
        }
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return lines;
}

inline QStringList lineRows(const QString& where)
{
    return rows(where, QStringLiteral("select line_id, line_name from tab_line_info order by id"));
}
inline QStringList deviceRows(const QString& where)
{
    return rows(where, QStringLiteral("select produ_id, line_id, tow_name, ABC from tab_id_name order by id"));
}
inline QStringList customerRows(const QString& where)
{
    return rows(where, QStringLiteral("select cust_name, \"add\", tel_num from tab_cust_info order by id"));
}
inline QStringList readingRows(const QString& where)
{
    return rows(where, QStringLiteral("select produ_id, charge_time, bett_con, take_date from tab_charge order by id"));
}
// Everything the import may write, to show that nothing changed.
inline QStringList everything(const QString& where)
{
    return lineRows(where) + deviceRows(where) + customerRows(where) + readingRows(where);
}

// The database's indexes, a line each (name and definition): an import that
// sets them aside while it writes must leave them exactly as they were.
inline QStringList indexDefinitions(const QString& where)
{
    return rows(where, storage::isPostgresUri(where)
                           ? QStringLiteral("select indexname, indexdef from pg_indexes "
                                            "where schemaname = current_schema() order by indexname")
                           : QStringLiteral("select name, sql from sqlite_master "
                                            "where type = 'index' and sql is not null order by name"));
}

// The content old-desk.json gives for its key, one line a row as rows() shows them.
inline QStringList expected(const QString& key)
{
    QFile file(dataFile(QStringLiteral("old-desk.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray table = QJsonDocument::fromJson(file.readAll()).object().value(key).toArray();
    QStringList lines;
    for (const QJsonValue& row : table) {
        QStringList values;
        for (const QJsonValue& v : row.toArray())
            values << (v.isNull() ? QStringLiteral("∅") : v.isDouble() ? QString::number(v.toInteger()) : v.toString());
        lines << values.join(u'|');
    }
    return lines;
}

// A run of the library as the program runs it: the summary, or the failure.
struct Outcome {
    int code = 0;
    QStringList summary;
    QString error;
};

inline Outcome attempt(const Request& request)
{
    try {
        return {ExitOk, importer::runImport(request), {}};
    } catch (const cli::EExitError& e) {
        return {e.exitCode(), {}, e.message()};
    }
}

inline Request jetRequest(const QString& file, const QString& database)
{
    Request r;
    r.source = Request::Source::Jet;
    r.file = file;
    r.database = database;
    return r;
}

// The summary's lines that start with text (after their indentation).
inline QStringList linesStarting(const QStringList& summary, const QString& text)
{
    QStringList found;
    for (const QString& l : summary)
        if (l.trimmed().startsWith(text))
            found << l.trimmed();
    return found;
}

// The program run from outside, in `folder` (a scratch folder when empty),
// under `locale`: by default Chinese, the desks' usual setting, in which its
// lines are compared.
struct ProgramRun {
    int code = -1;
    QString out;
    QString err;
};

inline ProgramRun runProgram(const QStringList& args, const QString& folder = {},
                             const QString& locale = QStringLiteral("zh_CN.UTF-8"))
{
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.remove(QStringLiteral("LANGUAGE"));
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(VELMORA_IMPORT_EXE), args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// A scratch database on one engine with our schema and no rows, or a skip
// when the engine's test server is not there.
class EngineTest : public storage::testing::OnEachEngine {
protected:
    void SetUp() override
    {
        OnEachEngine::SetUp();
        if (IsSkipped())
            return;
        m_db = std::make_unique<storage::testing::TestDatabase>(GetParam());
        m_db->makeFixture(false);
    }
    QString where() const { return m_db->where(); }
    void exec(const QStringList& statements) const { storage::testing::execOn(where(), statements); }

    std::unique_ptr<storage::testing::TestDatabase> m_db;
};

}  // namespace importer::testing
