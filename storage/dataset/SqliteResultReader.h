// Reads an SQLite result into a ResultStore through SQLite's own calls.
//
// Qt's driver turns every value into a QVariant (a QString per text, made
// from SQLite's UTF-16 copy of it), and the store then looks each text up by
// its QString: about 5 µs a row of the record view, so a million readings
// took seconds to read. On SQLite the file keeps its shared lock for as long
// as the statement is read (the rollback journal, which we leave as the user
// has it), and every other desk's write waits that long. This reader takes
// numbers as they are and texts as UTF-8 bytes, looked up by their bytes in
// a dictionary of each column's distinct texts; a text is decoded once, when
// it is first seen.
//
// It reads the statement of a query that Qt's driver has prepared, bound and
// executed: the query text, the binding of the values, the failures of
// preparing and binding and the fields' description all stay the driver's.
// What it stores is what the driver's values would store, value for value
// (the same types, the same texts, NULLs, stamps read as the driver's path
// reads them).
#pragma once

#include "DataSet.h"
#include "ResultStore.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QSqlQuery;
struct sqlite3_stmt;

namespace storage {

// The SQLite statement under a query that Qt's SQLite driver has prepared;
// null on another engine or before the query is prepared. It stays the
// query's: a caller that steps it resets it before handing it back.
sqlite3_stmt* statementOf(const QSqlQuery& query);

class SqliteResultReader {
public:
    // A reader for an executed forward-only query on Qt's SQLite driver,
    // before any of its rows is taken through the query; null when the query
    // runs on another engine. The query must outlive the reader. fields: the
    // query's fields as described for the store (their kinds say which text
    // columns are read as stamps).
    static std::unique_ptr<SqliteResultReader> forQuery(const QSqlQuery& query, const QList<FieldDef>& fields);
    ~SqliteResultReader();
    SqliteResultReader(const SqliteResultReader&) = delete;
    SqliteResultReader& operator=(const SqliteResultReader&) = delete;

    // Reads rows into store (made for the same fields) until it holds `rows`
    // rows, the result ends, or the deadline passes (looked at every few
    // hundred rows). Returns true once the result has ended: the statement
    // then holds no lock. Throws EDatabaseError with SQLite's message; the
    // rows read before stay in the store.
    bool read(ResultStore& store, int rows, QDeadlineTimer deadline);

private:
    // The distinct texts of one column, found by their bytes as SQLite gives
    // them; each knows its place in the store's dictionary once it has one.
    class TextColumn {
    public:
        // The entry of these bytes; a new one has its text from decode().
        template <class Decode> std::size_t entry(const char* bytes, std::size_t length, Decode decode);
        const QString& text(std::size_t entry) const { return m_texts[entry]; }
        // The entry's place in the store's dictionary, filled in by putText.
        std::uint32_t& code(std::size_t entry) { return m_codes[entry]; }

    private:
        // Kept small, for the cache: a slot holds the high half of the
        // hash and the entry; an entry is its bytes' offset and length.
        struct Slot {
            std::uint32_t tag;
            std::uint32_t entry;  // index + 1; 0: free
        };
        struct Key {
            std::uint32_t offset;
            std::uint32_t length;
        };
        std::uint32_t find(const char* bytes, std::size_t length, std::uint64_t hash) const;  // entry + 1, or 0
        std::uint32_t add(const char* bytes, std::size_t length, std::uint64_t hash);
        void grow();
        void place(std::uint64_t hash, std::uint32_t entry);
        std::vector<Slot> m_slots;
        std::vector<Key> m_keys;
        std::vector<std::uint64_t> m_hashes;
        std::vector<std::uint32_t> m_codes;  // ResultStore::kNoCode until known
        std::vector<QString> m_texts;
        std::vector<char> m_bytes;
    };

    SqliteResultReader(const QSqlQuery& query, sqlite3_stmt* stmt, const QList<FieldDef>& fields, bool utf16,
                       int precision);
    sqlite3_stmt* statement() const;
    void readRow(sqlite3_stmt* stmt, ResultStore& store);
    void readText(sqlite3_stmt* stmt, int column, ResultStore& store);
    void readStamp(sqlite3_stmt* stmt, int column, ResultStore& store);
    void readReal(sqlite3_stmt* stmt, int column, ResultStore& store);
    QString textOf(sqlite3_stmt* stmt, int column) const;

    const QSqlQuery& m_query;
    sqlite3_stmt* m_stmt;
    std::vector<bool> m_stampColumns;
    std::vector<TextColumn> m_texts;
    bool m_utf16;  // the database keeps its texts as UTF-16
    int m_precision;  // the query's QSql::NumericalPrecisionPolicy
    bool m_started = false;
    bool m_onRow = false;  // the statement stands on a row not yet stored
    bool m_ended = false;
};

}  // namespace storage
