// The one database connection of the program, shared by every table and
// query. The path comes from the start-up file: an SQLite file, or a
// PostgreSQL connection URI (postgresql://...). Opening never creates a file.
#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

namespace storage {

class TADOConnection : public QObject {
    Q_OBJECT
public:
    explicit TADOConnection(QObject* parent = nullptr);
    ~TADOConnection() override;

    // The connection string in force. Before start-up replaces it, it names
    // "ZARV0011.mdb" in the current directory.
    QString ConnectionString() const;
    void setConnectionString(const QString& text);
    // The database by its location (an SQLite path or a PostgreSQL URI), as
    // the tools name it, in place of a connection string.
    void setDatabase(const QString& location);

    // Connects with the connection string in force. Throws EDatabaseError
    // carrying the engine's message; the connection then stays closed.
    void Open();
    void Close();  // harmless when closed
    bool Connected() const;

    // For the datasets: connects first if closed (and throws like Open()).
    QSqlDatabase& database();

    // The engine in use once connected.
    bool isPostgres() const;

    // How long an SQLite statement waits for another program's lock before
    // it fails with "database is locked" (default 5000 ms). Takes effect at
    // the next connect.
    void setBusyTimeout(int milliseconds);
    // Opens the database only to read it (storage::OpenSettings::readOnly):
    // nothing is ever written, not even what a writing open adds. Takes
    // effect at the next connect.
    void setReadOnly(bool readOnly);

signals:
    // On Close, emitted before the connection goes away (Connected() is
    // already false), so a holder of a statement can release it.
    void connectedChanged(bool connected);

private:
    struct Impl;
    Impl* m_impl;
};

// Builds the connection string from the database path exactly as the
// start-up sequence writes it (the path stands unquoted after "Data Source=").
QString buildConnectionString(const QString& databasePath);

// The database path a connection string names: the text after
// "Data Source=" up to "; Mode=" (as the start-up string writes it) or else
// up to the next ";".
QString dataSourceOf(const QString& connectionString);

}  // namespace storage
