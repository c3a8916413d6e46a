// Reading an old desk's Jet 4 database (.mdb): its user tables, their
// columns, and their rows streamed in stored order.
//
// Debian's libmdb (mdbtools), which decodes the file, reads out of bounds,
// crashes or reads for ever on some damaged files. It therefore runs in a
// process of its own (see JetReader.h), within a bound of memory and of
// processor time, able only to read and to pass the values back; this side
// holds no libmdb state at all. When that process fails, the failure is one
// JetError naming the file and what became of it.
//
// @note libmdb reads an empty text as NULL: the two cannot be told apart.
// @note A file libmdb cannot read (not a Jet file, truncated, damaged, or
// encrypted in a way it does not know) is refused; so is a table whose rows
// end before the count its definition gives (a file cut at a page boundary).
#pragma once

#include "StampText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>
#include <sys/types.h>
#include <vector>

namespace importer {

// A Jet file that cannot be read: one line naming the file and what is wrong.
class JetError : public std::runtime_error {
public:
    explicit JetError(const QString& message) : std::runtime_error(message.toStdString()) { }
    QString message() const { return QString::fromUtf8(what()); }
};

struct JetColumn {
    QString name;
    int type = 0;  // libmdb's MDB_* type code
    bool autoNumber = false;
};

struct JetTable {
    QString name;
    QList<JetColumn> columns;
    qint64 rows = 0;  // the count the table's definition gives

    // The position of the column of that name, matched without regard to
    // case as Jet matches names; -1 when there is none.
    int column(const QString& columnName) const;
    // The autonumber column, which keys a row for the summary; -1 when none.
    int keyColumn() const;
};

// The longest text or memo read, in bytes as the file stores it (a Jet
// text column holds at most 255 characters; no column we import more than
// 100). A longer value is never read: it comes as Kind::TooLong.
constexpr qint64 kJetTextLimit = 8192;

// A Jet date-time as stored (days since 1899-12-30, the time of day as the
// fraction; before that day the fraction still counts forward from midnight)
// to the nearest second, as calendar fields. Empty for a value outside the
// years 1 to 9999 or not a number.
std::optional<storage::StampFields> jetStamp(double stored);

// A value of a row as the file holds it.
struct JetValue {
    enum class Kind {
        Null,
        Whole,  // `whole`: yes/no (1 or 0) and the integer types
        Real,  // `real`: single and double
        Moment,  // `real`: a date-time as stored (see jetStamp)
        Text,  // `bytes`, UTF-8: texts, memos, replication ids, money and decimals as text
        Bytes,  // `bytes` as stored: binary values (OLE objects come empty)
        TooLong,  // a text or memo beyond kJetTextLimit: `whole` is its stored length
    };
    Kind kind = Kind::Null;
    qint64 whole = 0;
    double real = 0;
    QByteArray bytes;

    // The value as text: NULL stays null; a whole number gives its digits;
    // other numbers their shortest exact form; a date-time its stored form
    // 'YYYY-MM-DD HH:MM:SS' (null when outside the years 1 to 9999).
    QString text() const;
    // The same as UTF-8, a text's bytes as they stand.
    QByteArray utf8() const;
};

// The bounds of the reading process. For tests; the program keeps the defaults.
struct JetLimits {
    // Address space it may take beyond what it started with.
    qint64 memoryBytes = qint64(256) << 20;
    // Processor seconds; 0: 10 s, and 10 s more for every 100 MB of the file.
    int cpuSeconds = 0;
};

class JetFile {
public:
    // Opens the file and reads its catalogue. Throws JetError.
    explicit JetFile(const QString& path);
    ~JetFile();  // ends the reading process
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    static void setLimits(const JetLimits& limits);

    QString path() const { return m_path; }
    // The user tables (system tables left out), in catalogue order.
    const QList<JetTable>& tables() const { return m_tables; }
    // The table of that name, matched without regard to case; null when none.
    const JetTable* table(const QString& name) const;

    // Streams a table's rows, one cursor of a file at a time. Values come in
    // the order of `columns` (column positions).
    class Cursor {
    public:
        Cursor(JetFile& file, const JetTable& table, const QList<int>& columns);
        ~Cursor();  // a cursor left before its end ends the reading process
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        // The next row's values, valid until the next call; null at the end.
        // Throws JetError, also when the table ends before its stated row count.
        const JetValue* next();
        // The row's number in stored order, from 1.
        qint64 rowNumber() const { return m_rowNumber; }

    private:
        void fill();
        JetFile& m_file;
        const JetTable& m_table;
        qsizetype m_width;
        std::vector<JetValue> m_chunk;  // rows one after another, m_width values each
        qsizetype m_rows = 0;  // in the chunk
        qsizetype m_taken = 0;
        bool m_ended = false;
        qint64 m_rowNumber = 0;
    };

private:
    // One frame from the reading process into m_frame; its kind. Throws
    // JetError when the process ended or sent something malformed.
    int receive();
    [[noreturn]] void fail(const QString& what) const;
    [[noreturn]] void failOfProcess();
    void end();

    QString m_path;
    QList<JetTable> m_tables;
    JetLimits m_limits;
    pid_t m_child = -1;
    int m_socket = -1;
    bool m_reading = false;  // a cursor is open
    QByteArray m_frame;
};

}  // namespace importer
