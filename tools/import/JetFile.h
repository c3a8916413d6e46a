// Reading an old desk's Jet 4 database (.mdb) through Debian's libmdb
// (mdbtools): its user tables, their columns, and their rows streamed in
// stored order.
//
// @note Every call into libmdb stands inside a LibraryGuard: its own
// complaints are kept off our output, and a failure becomes one JetError
// naming the file instead (a crash or an endless loop inside the library
// ends the program with one such line, see LibraryGuard.h).
// @note libmdb reads an empty text as NULL: the two cannot be told apart.
// @note A file libmdb cannot read (not a Jet file, truncated, damaged, or
// encrypted in a way it does not know) is refused; so is a table whose rows
// end before the count its definition gives (a file cut at a page boundary).
#pragma once

#include "StampText.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>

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

// A Jet date-time as stored (days since 1899-12-30, the time of day as the
// fraction; before that day the fraction still counts forward from midnight)
// to the nearest second, as calendar fields. Empty for a value outside the
// years 1 to 9999 or not a number.
std::optional<storage::StampFields> jetStamp(double stored);
// The same as a UTC QDateTime; invalid where jetStamp is empty.
QDateTime jetDateTime(double stored);

// A value of a row as libmdb holds it, before any conversion to Qt's types.
struct JetValue {
    enum class Kind {
        Null,
        Whole,  // `whole`: yes/no (1 or 0) and the integer types
        Real,  // `real`: single and double
        Moment,  // `real`: a date-time as stored (see jetStamp)
        Text,  // `bytes`, UTF-8: texts, memos, replication ids, money and decimals as text
        Bytes,  // `bytes` as stored: binary values (OLE objects come empty)
    };
    Kind kind = Kind::Null;
    qint64 whole = 0;
    double real = 0;
    QByteArray bytes;

    // As Cursor::next gives it.
    QVariant toVariant() const;
};

class JetFile {
public:
    // Opens the file and reads its catalogue. Throws JetError.
    explicit JetFile(const QString& path);
    ~JetFile();
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    QString path() const { return m_path; }
    // The user tables (system tables left out), in catalogue order.
    const QList<JetTable>& tables() const { return m_tables; }
    // The table of that name, matched without regard to case; null when none.
    const JetTable* table(const QString& name) const;

    // Streams a table's rows. Values come in the order of `columns` (column
    // positions): an invalid QVariant for NULL, QString for texts and memos,
    // qint64 for whole numbers, double for other numbers, a QDateTime (see
    // jetDateTime) for date-times, QByteArray for binary values.
    class Cursor {
    public:
        Cursor(JetFile& file, const JetTable& table, const QList<int>& columns);
        ~Cursor();
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        // The next row into `values`; false at the end. Throws JetError when
        // the table ends before its stated row count.
        bool next(QVariantList& values);
        // The same without conversion: the row's values in the order of
        // `columns`, valid until the next call; null at the end. For bulk
        // reading, which then allocates nothing for most rows.
        const JetValue* nextRow();
        // The row's number in stored order, from 1.
        qint64 rowNumber() const { return m_rowNumber; }

    private:
        void fill();
        struct Impl;
        std::unique_ptr<Impl> d;
        qint64 m_rowNumber = 0;
    };

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_path;
    QList<JetTable> m_tables;
};

}  // namespace importer
