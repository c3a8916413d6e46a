#include "TestSupport.h"

#include "DataSet.h"
#include "Schema.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

namespace storage::testing {

void ensureApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "storage_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

namespace {

QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("fixture_%1").arg(counter.fetchAndAddRelaxed(1));
}

QStringList fixtureRows()
{
    return {
        QStringLiteral("insert into tab_line_info (line_id, line_name) values "
                       "('L01', '东城线'), ('L02', '西山线'), ('L03', '南湖线')"),
        QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values "
                       "('201701020001', 'L01', '001号', 'A'), "
                       "('201701020002', 'L01', '001号', 'B'), "
                       "('201701020003', 'L02', '007号', 'C'), "
                       "('201701020004', 'L03', '012号', 'a')"),
        QStringLiteral("insert into tab_cust_info (cust_name, \"add\", tel_num) values "
                       "('示范供电公司', '人民路1号', '12345678')"),
        QStringLiteral("insert into tab_charge (produ_id, charge_time, bett_con, take_date) values "
                       "('201701020001', 3, '正常', '2017-01-02 00:00:00'), "
                       "('201701020001', 5, '正常', '2017-01-02 08:30:00'), "
                       "('201701020002', 1, '预警', '2017-01-03 00:00:00'), "
                       "('201701020003', 9, '正常', '2017-02-01 12:00:00'), "
                       "('201701020004', 2, '正常', '2017-03-01 23:59:59')"),
    };
}

}  // namespace

void execOn(const QString& pathOrUri, const QStringList& statements)
{
    ensureApp();
    const QString name = nextConnectionName();
    {
        QSqlDatabase db = openToolDatabase(pathOrUri, name, true);
        QSqlQuery q(db);
        for (const QString& s : statements) {
            if (!q.exec(s))
                throw EDatabaseError(q.lastError().text() + QStringLiteral(" in: ") + s);
        }
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void makeSqliteFixture(const QString& path, bool withRows)
{
    QStringList all = schemaStatements(Engine::Sqlite);
    if (withRows)
        all += fixtureRows();
    execOn(path, all);
}

QString pgBaseUri()
{
    return qEnvironmentVariable("VELMORA_TEST_PG_URI");
}

namespace {

QString uriWithDatabase(const QString& base, const QString& database)
{
    QUrl url(base);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
}

}  // namespace

PgDatabase::PgDatabase()
{
    static QAtomicInt counter;
    m_name = QStringLiteral("velmora_t_%1_%2").arg(::getpid()).arg(counter.fetchAndAddRelaxed(1));
    execOn(pgBaseUri(), {QStringLiteral("drop database if exists %1").arg(m_name),
                         QStringLiteral("create database %1").arg(m_name)});
    m_uri = uriWithDatabase(pgBaseUri(), m_name);
}

PgDatabase::~PgDatabase()
{
    try {
        execOn(pgBaseUri(), {QStringLiteral("drop database if exists %1 with (force)").arg(m_name)});
    } catch (const std::exception& e) {
        ADD_FAILURE() << "could not drop " << m_name.toStdString() << ": " << e.what();
    }
}

void PgDatabase::makeFixture(bool withRows)
{
    QStringList all = schemaStatements(Engine::Postgres);
    if (withRows)
        all += fixtureRows();
    execOn(m_uri, all);
}

}  // namespace storage::testing
