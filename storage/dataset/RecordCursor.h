// Forward-only walks over rows: over one execution of a statement on either
// engine, typed alike on both, and over a stored result.
#pragma once

#include "DataSet.h"
#include "ResultStore.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

namespace storage {

// How a query reaches its database; connects on demand and throws
// EDatabaseError carrying the engine's message when it cannot.
using DatabaseProvider = std::function<QSqlDatabase()>;

// A forward-only walk over one execution of a query: one row in memory.
class RecordCursor {
public:
    virtual ~RecordCursor() = default;
    virtual QList<FieldDef> fields() const = 0;
    // Moves to the next row; false after the last.
    virtual bool next() = 0;
    // Typed value of the current row (null QVariant for NULL; a date-time
    // column gives a QDateTime on every engine).
    virtual QVariant value(int index) const = 0;
    // Reads on straight into store (made for fields()), without a QVariant
    // for each value, until it holds `rows` rows, the result ends or the
    // deadline passes. Returns whether the result has ended, or nothing when
    // this cursor cannot (walk it with next() and value() instead; a cursor
    // is walked one way only). Throws EDatabaseError.
    virtual std::optional<bool> readInto(ResultStore&, int /*rows*/, QDeadlineTimer) { return std::nullopt; }
};

// Executes text with positional values through a forward-only cursor.
// Throws EDatabaseError with the engine's message.
// dateTimeFields: names read as date-times although declared as text.
std::unique_ptr<RecordCursor> openCursor(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
                                         const QStringList& dateTimeFields = {});

// A walk over a stored result, which it keeps alive; runs no query.
std::unique_ptr<RecordCursor> storeCursor(std::shared_ptr<const ResultStore> store);

}  // namespace storage
