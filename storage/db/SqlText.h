// Small pieces of SQL text and connection set-up shared by the connection,
// the tables, the query page and the database tool.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace storage {

enum class Engine { Sqlite, Postgres };

Engine engineOf(const QSqlDatabase& db);

// The engine's own text for a failure (SQLite's or the server's message),
// without the driver's additions; the driver's text when the engine gave none.
QString engineMessage(const QSqlError& error);

// A database path that is a PostgreSQL connection URI
// ("postgresql://..." or "postgres://...", any case) rather than a file.
bool isPostgresUri(const QString& path);

// Sets host, port, database, user and the allowed extra options of a
// PostgreSQL connection from a URI such as
//   postgresql://user@host:5432/dbname?sslmode=require
//   postgresql:///dbname?host=/run/postgresql&user=velmora
// A password in the URI is refused: the start-up file is plain text that
// anybody may read, so the password belongs in libpq's password file
// (~/.pgpass or the file named by PGPASSFILE), which libpq reads itself.
// Throws EDatabaseError on a URI it cannot take; the message never repeats
// a password.
//
// TLS: a TCP host is reached with sslmode=verify-full unless the address
// (or PGSSLMODE) names another sslmode: the server must show a certificate
// signed by the root the desk holds (~/.postgresql/root.crt, or the file named
// by sslrootcert=) for the very host name of the address. Without it libpq
// would fall back to a connection in clear and give the password to whoever
// answers in the server's place. A socket directory needs no TLS.
void applyPostgresUri(QSqlDatabase& db, const QString& uri);

// The TLS an address asks for. Throws EDatabaseError like applyPostgresUri.
struct PostgresTls {
    QString sslmode;  // in force: as written, PGSSLMODE's, ours, or empty (libpq's default)
    bool tcp = false;  // the host is reached over TCP
    bool defaulted = false;  // verify-full is ours: the address named no sslmode
};
PostgresTls postgresTls(const QString& uri);

// Whether the password may travel in clear: a TCP host with sslmode
// disable, allow or prefer.
bool clearPasswordPossible(const PostgresTls& tls);

// Throws EDatabaseError when a database path holds a zero byte. The engines
// take the path as a C string, which would end at the zero: SQLite would
// open, and create, the file named by the bytes before it, and its mode=rw
// after it would be lost. A start-up file saved as UTF-16 text gives such a
// path. Every place that opens a database by a path checks it first.
void checkDatabasePath(const QString& pathOrUri);

// The URI that opens an existing SQLite file read-write and never creates
// it (SQLite "file:" URI with mode=rw; '%', '?' and '#' are escaped).
// Throws EDatabaseError for a path holding a zero byte (checkDatabasePath).
QString sqliteOpenUri(const QString& path);

// A double-quoted SQL identifier ("add" is a keyword on both engines).
QString quoteIdentifier(const QString& name);

// The value to bind for a calendar-date bound compared with take_date:
// the text 'YYYY-MM-DD 00:00:00'.
//
// @note take_date is stored on SQLite as fixed-width text
// 'YYYY-MM-DD HH:MM:SS' and compared as text. Qt's SQLite driver binds a
// QDate as '2017-01-02', which sorts before every stamp of that day, so as an
// upper bound it drops the record stamped 00:00:00 on the end day; and a
// QDateTime as '2017-01-02T00:00:00.000', which sorts after every stamp of
// that day ('T' > ' '), so as a lower bound it drops the whole start day and as
// an upper bound it keeps the whole end day. Bind this text instead; on
// PostgreSQL the same text is read as a timestamp at 00:00.
QString dateBound(const QDate& day);

// The stored form of a date and time: 'YYYY-MM-DD HH:MM:SS' (milliseconds
// left out); empty for an invalid one.
QString storedDateTime(const QDateTime& moment);

// A text stamp as SQLite keeps it read as a date-time (the forms of
// parseStampText in StampText.h); invalid when it is none.
// Stored stamps carry no zone: values come with their calendar fields as
// stored, in a QDateTime marked as UTC (no local-time conversion per value).
QDateTime parseStamp(const QString& text);

}  // namespace storage
