#include "SqlText.h"

#include "DatabaseError.h"
#include "StampText.h"

#include <QSqlDriver>
#include <QUrl>
#include <QUrlQuery>

namespace storage {

Engine engineOf(const QSqlDatabase& db)
{
    return db.driverName() == QLatin1String("QPSQL") ? Engine::Postgres : Engine::Sqlite;
}

QString engineMessage(const QSqlError& error)
{
    const QString db = error.databaseText().trimmed();
    return db.isEmpty() ? error.text().trimmed() : db;
}

bool isPostgresUri(const QString& path)
{
    return path.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || path.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

namespace {

// libpq options that may come in the URI's query besides host, port, user
// and dbname. Anything else (password, passfile, service files) is refused.
bool allowedOption(const QString& key)
{
    static const QStringList allowed{
        QStringLiteral("sslmode"),
        QStringLiteral("sslrootcert"),
        QStringLiteral("sslcert"),
        QStringLiteral("sslkey"),
        QStringLiteral("sslcrl"),
        QStringLiteral("channel_binding"),
        QStringLiteral("ssl_min_protocol_version"),
        QStringLiteral("connect_timeout"),
        QStringLiteral("application_name"),
        QStringLiteral("target_session_attrs"),
        QStringLiteral("gssencmode"),
        QStringLiteral("keepalives"),
        QStringLiteral("keepalives_idle"),
    };
    return allowed.contains(key);
}

// A value that stands in Qt's option string without quoting: the driver turns
// ';' into the separator and passes the text on to libpq as it stands.
bool plainValue(const QString& value)
{
    if (value.isEmpty())
        return false;
    for (const QChar c : value) {
        if (c.isSpace() || c == u'\'' || c == u'"' || c == u';' || c == u'\\' || c == u'=')
            return false;
    }
    return true;
}

}  // namespace

namespace {

const QString kNoPassword = QStringLiteral("a password in the database path is not accepted: put it in the PostgreSQL "
                                           "password file (~/.pgpass or PGPASSFILE)");

// A host that libpq reaches over TCP: anything but a socket directory (an
// absolute path, or "@" for Linux's abstract sockets). An empty host is the
// environment's (PGHOST) or else the default socket directory.
bool tcpHost(const QString& hosts)
{
    QString h = hosts;
    if (h.isEmpty())
        h = qEnvironmentVariable("PGHOST");
    if (h.isEmpty())
        return false;
    for (const QString& one : h.split(u',')) {
        if (!one.startsWith(u'/') && !one.startsWith(u'@'))
            return true;
    }
    return false;
}

struct PostgresAddress {
    QString host;
    int port = -1;
    QString user;
    QString dbname;
    QStringList options;
    PostgresTls tls;
};

PostgresAddress parsePostgresUri(const QString& uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        throw EDatabaseError(QStringLiteral("invalid PostgreSQL connection URI"));
    if (!url.password().isEmpty())
        throw EDatabaseError(kNoPassword);
    PostgresAddress a;
    a.host = url.host();
    a.port = url.port(-1);
    a.user = url.userName();
    a.dbname = url.path();
    if (a.dbname.startsWith(u'/'))
        a.dbname.remove(0, 1);
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            a.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            a.port = value.toInt(&ok);
            if (!ok)
                throw EDatabaseError(QStringLiteral("invalid port in PostgreSQL connection URI"));
        } else if (key == QLatin1String("user")) {
            a.user = value;
        } else if (key == QLatin1String("dbname")) {
            a.dbname = value;
        } else if (key == QLatin1String("password")) {
            throw EDatabaseError(kNoPassword);
        } else if (allowedOption(key) && plainValue(value)) {
            a.options << key + u'=' + value;
            if (key == QLatin1String("sslmode"))
                a.tls.sslmode = value;
        } else {
            throw EDatabaseError(QStringLiteral("unsupported option in PostgreSQL connection URI: %1").arg(key));
        }
    }
    a.tls.tcp = tcpHost(a.host);
    // libpq's own default ("prefer") falls back to a connection in clear
    // when the server, or whoever stands in its place, declines TLS, and
    // hands that one the password. A site that knowingly runs without TLS
    // says so in its address (or in PGSSLMODE).
    if (a.tls.sslmode.isEmpty() && a.tls.tcp && qEnvironmentVariableIsEmpty("PGSSLMODE")) {
        a.tls.sslmode = QStringLiteral("verify-full");
        a.tls.defaulted = true;
        a.options << QStringLiteral("sslmode=verify-full");
    } else if (a.tls.sslmode.isEmpty() && a.tls.tcp) {
        a.tls.sslmode = qEnvironmentVariable("PGSSLMODE");
    }
    return a;
}

}  // namespace

void applyPostgresUri(QSqlDatabase& db, const QString& uri)
{
    const PostgresAddress a = parsePostgresUri(uri);
    db.setHostName(a.host);
    db.setPort(a.port);
    db.setUserName(a.user);
    db.setPassword(QString());
    db.setDatabaseName(a.dbname);
    db.setConnectOptions(a.options.join(u';'));
}

PostgresTls postgresTls(const QString& uri)
{
    return parsePostgresUri(uri).tls;
}

bool clearPasswordPossible(const PostgresTls& tls)
{
    return tls.tcp
        && (tls.sslmode == QLatin1String("disable") || tls.sslmode == QLatin1String("allow")
            || tls.sslmode == QLatin1String("prefer"));
}

void checkDatabasePath(const QString& pathOrUri)
{
    if (pathOrUri.contains(QChar(u'\0')))
        throw EDatabaseError(QStringLiteral("unable to open database file: the database path holds a zero byte "
                                            "(text saved as UTF-16?)"));
}

QString sqliteOpenUri(const QString& path)
{
    checkDatabasePath(path);
    QString escaped;
    escaped.reserve(path.size() + 16);
    for (const QChar c : path) {
        if (c == u'%')
            escaped += QLatin1String("%25");
        else if (c == u'?')
            escaped += QLatin1String("%3f");
        else if (c == u'#')
            escaped += QLatin1String("%23");
        else
            escaped += c;
    }
    // "file://" would start an authority; "file:///x" names the same file
    // as the POSIX path "//x".
    if (escaped.startsWith(QLatin1String("//")))
        escaped.prepend(u'/');
    return QLatin1String("file:") + escaped + QLatin1String("?mode=rw");
}

QString quoteIdentifier(const QString& name)
{
    QString q = name;
    q.replace(u'"', QLatin1String("\"\""));
    return u'"' + q + u'"';
}

QString dateBound(const QDate& day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1String(" 00:00:00");
}

QString storedDateTime(const QDateTime& moment)
{
    if (!moment.isValid())
        return QString();
    StampFields f;
    moment.date().getDate(&f.year, &f.month, &f.day);
    if (f.year < 1 || f.year > 9999)
        return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QTime t = moment.time();
    f.hour = t.hour();
    f.minute = t.minute();
    f.second = t.second();
    char text[kStampTextLength];
    writeStampText(f, text);
    return QString::fromLatin1(text, sizeof text);
}

QDateTime parseStamp(const QString& text)
{
    const std::optional<StampFields> f = parseStampText(text);
    if (!f)
        return QDateTime();
    return QDateTime(QDate(f->year, f->month, f->day), QTime(f->hour, f->minute, f->second, f->msec), Qt::UTC);
}

}  // namespace storage
