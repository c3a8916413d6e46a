#include "ServerReadings.h"

#include "StampText.h"

#include <QSqlDriver>
#include <QtEndian>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <libpq-fe.h>

namespace storage {

namespace {

// The server's type numbers of the columns read (fixed in its catalogue).
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kBpchar = 1042;
constexpr Oid kVarchar = 1043;
constexpr Oid kTimestamp = 1114;

// Seconds from 1970-01-01 to 2000-01-01, where a timestamp's count starts.
constexpr qint64 kServerEpoch = 946684800;

PGconn* postgresHandle(const QSqlDatabase& db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    // Named by the struct PGconn stands for.
    if (!h.isValid() || (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(h.constData());
}

struct ClearResult {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

QString trimmedMessage(const char* text)
{
    return QString::fromUtf8(text).trimmed();
}

bool isInteger(Oid type)
{
    return type == kInt2 || type == kInt4 || type == kInt8;
}

bool isText(Oid type)
{
    return type == kText || type == kVarchar || type == kBpchar;
}

// An integer in the server's binary form: big-endian, 2, 4 or 8 bytes.
qint64 integerAt(const char* value, int length)
{
    switch (length) {
    case 2: return qFromBigEndian<qint16>(value);
    case 4: return qFromBigEndian<qint32>(value);
    default: return qFromBigEndian<qint64>(value);
    }
}

// Reads the rows of the statement sent, one result each.
class RowReader {
public:
    explicit RowReader(PGconn* conn) : m_conn(conn) { }
    // Reads what is left and drops it, so that the connection is ready for
    // the next statement even when the reading ended early.
    ~RowReader()
    {
        while (PGresult* r = PQgetResult(m_conn))
            PQclear(r);
    }
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    void read(const std::function<void(const StoredReading&)>& take)
    {
        QString failure;
        while (Result r{PQgetResult(m_conn)}) {
            switch (PQresultStatus(r.get())) {
            case PGRES_SINGLE_TUPLE:
                if (failure.isEmpty() && (m_columnsChecked || checkColumns(r.get(), failure)))
                    take(row(r.get()));
                break;
            case PGRES_TUPLES_OK: break;  // the end of the rows
            default:
                if (failure.isEmpty())
                    failure = trimmedMessage(PQresultErrorMessage(r.get()));
                if (failure.isEmpty())
                    failure = trimmedMessage(PQerrorMessage(m_conn));
                break;
            }
        }
        if (!failure.isEmpty())
            throw EReadingsError(EReadingsError::Read, failure);
    }

private:
    bool checkColumns(const PGresult* r, QString& failure)
    {
        const bool fits = PQnfields(r) == 5 && isInteger(PQftype(r, 0)) && isText(PQftype(r, 1))
            && isInteger(PQftype(r, 2)) && isText(PQftype(r, 3)) && PQftype(r, 4) == kTimestamp;
        if (!fits) {
            failure =
                QStringLiteral("the columns of %1 are not of the types the readings are read as").arg(readingsTable());
            return false;
        }
        m_columnsChecked = true;
        return true;
    }

    const StoredReading& row(const PGresult* r)
    {
        const auto value = [r](int column) { return PQgetvalue(r, 0, column); };
        const auto length = [r](int column) { return PQgetlength(r, 0, column); };
        const auto isNull = [r](int column) { return PQgetisnull(r, 0, column) != 0; };
        m_reading.id = isNull(0) ? 0 : integerAt(value(0), length(0));
        m_reading.product = isNull(1) ? QString() : QString::fromUtf8(value(1), length(1));
        if (isNull(2))
            m_reading.count.reset();
        else
            m_reading.count = integerAt(value(2), length(2));
        // Battery states are a handful of words: keep the last one's text.
        if (isNull(3)) {
            m_reading.battery = QString();
            m_battery = QByteArray();
        } else if (const QByteArrayView b(value(3), length(3)); b != m_battery || m_battery.isNull()) {
            m_battery = b.toByteArray();
            m_reading.battery = QString::fromUtf8(b);
        }
        m_reading.stamp = isNull(4) ? QByteArrayView() : stampText(qFromBigEndian<qint64>(value(4)));
        return m_reading;
    }

    // Microseconds since 2000-01-01 00:00:00 as the stored text, none for a
    // moment outside the years 1 to 9999 (infinity is the largest count, and
    // -infinity the smallest).
    QByteArrayView stampText(qint64 micros)
    {
        qint64 seconds = micros / 1000000;
        if (micros % 1000000 < 0)
            --seconds;
        const std::optional<StampFields> f = stampFieldsAt(seconds + kServerEpoch);
        if (!f)
            return QByteArrayView();
        writeStampText(*f, m_stamp.data());
        return QByteArrayView(m_stamp.data(), kStampTextLength);
    }

    PGconn* m_conn;
    bool m_columnsChecked = false;
    StoredReading m_reading;
    QByteArray m_battery;
    std::array<char, kStampTextLength> m_stamp{};
};

}  // namespace

bool streamServerReadings(QSqlDatabase& db, const QString& sql, const QStringList& values,
                          const std::function<void(const StoredReading&)>& take)
{
    PGconn* conn = postgresHandle(db);
    // Busy: a query of Qt's still has rows to come, which Qt reads in first
    // when its next statement runs.
    if (!conn || PQtransactionStatus(conn) == PQTRANS_ACTIVE || PQtransactionStatus(conn) == PQTRANS_UNKNOWN
        || qstrcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") != 0)
        return false;
    std::vector<QByteArray> texts;
    std::vector<const char*> params;
    texts.reserve(values.size());
    for (const QString& v : values) {
        texts.push_back(v.toUtf8());
        params.push_back(texts.back().constData());
    }
    // Values given as texts, typed by the server from the statement; every
    // column read back in the server's binary form, which no session
    // setting changes.
    if (PQsendQueryParams(conn, sql.toUtf8().constData(), int(params.size()), nullptr, params.data(), nullptr, nullptr,
                          1)
        == 0)
        throw EReadingsError(EReadingsError::Read, trimmedMessage(PQerrorMessage(conn)));
    RowReader reader(conn);
    // Refused only when nothing was sent, which cannot be here: the rows then
    // come in one result, still read right.
    PQsetSingleRowMode(conn);
    reader.read(take);
    return true;
}

}  // namespace storage
