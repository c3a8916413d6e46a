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

// Microseconds since 2000-01-01 00:00:00 as the stored text in `out`, none
// for a moment outside the years 1 to 9999 (infinity is the largest count,
// and -infinity the smallest).
QByteArrayView serverStampText(qint64 micros, std::array<char, kStampTextLength>& out)
{
    qint64 seconds = micros / 1000000;
    if (micros % 1000000 < 0)
        --seconds;
    const std::optional<StampFields> f = stampFieldsAt(seconds + kServerEpoch);
    if (!f)
        return QByteArrayView();
    writeStampText(*f, out.data());
    return QByteArrayView(out.data(), kStampTextLength);
}

// The same, the day's text kept from the moment before: rows read in the
// table's order come mostly a day at a time, and working a day out of the
// calendar is most of the cost.
class StampWriter {
public:
    QByteArrayView text(qint64 micros)
    {
        constexpr qint64 kDay = 86400;
        qint64 seconds = micros / 1000000;
        if (micros % 1000000 < 0)
            --seconds;
        seconds += kServerEpoch;
        qint64 day = seconds / kDay;
        if (seconds % kDay < 0)
            --day;
        if (day != m_day) {
            const std::optional<StampFields> f = stampFieldsAt(day * kDay);
            if (!f)
                return QByteArrayView();
            writeStampText(*f, m_text.data());
            m_day = day;
        }
        const qint64 inDay = seconds - day * kDay;
        const auto two = [this](int at, qint64 v) {
            m_text[size_t(at)] = char('0' + v / 10);
            m_text[size_t(at + 1)] = char('0' + v % 10);
        };
        two(11, inDay / 3600);
        two(14, inDay / 60 % 60);
        two(17, inDay % 60);
        return QByteArrayView(m_text.data(), kStampTextLength);
    }

private:
    qint64 m_day = std::numeric_limits<qint64>::min();  // of m_text; none yet
    std::array<char, kStampTextLength> m_text{};
};

// Whether a result's columns are id, produ_id, charge_time, bett_con,
// take_date of the types they are read as.
bool columnsFit(const PGresult* r)
{
    return PQnfields(r) == 5 && isInteger(PQftype(r, 0)) && isText(PQftype(r, 1)) && isInteger(PQftype(r, 2))
        && isText(PQftype(r, 3)) && PQftype(r, 4) == kTimestamp;
}

QString columnsMessage()
{
    return QStringLiteral("the columns of %1 are not of the types the readings are read as").arg(readingsTable());
}

// The connection under Qt's when libpq may read from it here: a PostgreSQL
// one, idle, exchanging texts in UTF-8. Busy: a query of Qt's still has rows
// to come, which Qt reads in first when its next statement runs.
PGconn* usableHandle(const QSqlDatabase& db)
{
    PGconn* conn = postgresHandle(db);
    if (!conn || PQtransactionStatus(conn) == PQTRANS_ACTIVE || PQtransactionStatus(conn) == PQTRANS_UNKNOWN
        || qstrcmp(pg_encoding_to_char(PQclientEncoding(conn)), "UTF8") != 0)
        return nullptr;
    return conn;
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
        if (!columnsFit(r)) {
            failure = columnsMessage();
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
        m_reading.stamp = isNull(4) ? QByteArrayView() : serverStampText(qFromBigEndian<qint64>(value(4)), m_stamp);
        return m_reading;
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
    PGconn* conn = usableHandle(db);
    if (!conn)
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

namespace {

// The first bytes of a binary COPY: a signature, 32 bits of flags, the
// length of an extension of the header (skipped).
constexpr char kCopySignature[] = "PGCOPY\n\377\r\n";
constexpr qsizetype kCopySignatureLength = 11;
constexpr qsizetype kCopyHeaderLength = kCopySignatureLength + 4 + 4;

}  // namespace

struct ServerCopyRows::Conn {
    PGconn* conn = nullptr;
    char* row = nullptr;  // the row given last, libpq's buffer
    bool copying = false;  // rows still to come
    bool header = true;  // the next row begins with the header
    StampWriter stamp;
};

ServerCopyRows::ServerCopyRows(std::unique_ptr<Conn> conn) : m(std::move(conn)) { }

std::unique_ptr<ServerCopyRows> ServerCopyRows::open(QSqlDatabase& db)
{
    PGconn* conn = usableHandle(db);
    if (!conn)
        return nullptr;
    auto c = std::make_unique<Conn>();
    c->conn = conn;
    return std::unique_ptr<ServerCopyRows>(new ServerCopyRows(std::move(c)));
}

ServerCopyRows::~ServerCopyRows()
{
    release();
    if (m->copying) {
        char* row = nullptr;
        while (PQgetCopyData(m->conn, &row, 0) > 0)
            PQfreemem(row);
    }
    while (PGresult* r = PQgetResult(m->conn))
        PQclear(r);
}

void ServerCopyRows::release()
{
    if (m->row) {
        PQfreemem(m->row);
        m->row = nullptr;
    }
}

void ServerCopyRows::fail(const QString& message)
{
    throw EReadingsError(EReadingsError::Read, message);
}

QString ServerCopyRows::literal(const QString& value) const
{
    const QByteArray utf8 = value.toUtf8();
    char* quoted = PQescapeLiteral(m->conn, utf8.constData(), size_t(utf8.size()));
    if (!quoted)
        throw EReadingsError(EReadingsError::Read, trimmedMessage(PQerrorMessage(m->conn)));
    const QString text = QString::fromUtf8(quoted);
    PQfreemem(quoted);
    return text;
}

void ServerCopyRows::start(const QString& select)
{
    const QByteArray sql = select.toUtf8();
    // The columns' types first (a COPY tells none): the statement described
    // without running it.
    const auto failWith = [this](const PGresult* r) {
        QString failure = trimmedMessage(PQresultErrorMessage(r));
        if (failure.isEmpty())
            failure = trimmedMessage(PQerrorMessage(m->conn));
        fail(failure);
    };
    {
        const Result prepared{PQprepare(m->conn, "", sql.constData(), 0, nullptr)};
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
            failWith(prepared.get());
        const Result described{PQdescribePrepared(m->conn, "")};
        if (PQresultStatus(described.get()) != PGRES_COMMAND_OK)
            failWith(described.get());
        if (!columnsFit(described.get()))
            fail(columnsMessage());
    }
    // Every column in the server's binary form, which no session setting
    // changes.
    if (PQsendQuery(m->conn, QByteArray("copy (" + sql + ") to stdout (format binary)").constData()) == 0)
        fail(trimmedMessage(PQerrorMessage(m->conn)));
    const Result r{PQgetResult(m->conn)};
    if (PQresultStatus(r.get()) != PGRES_COPY_OUT) {
        // Refused: the rest of what came is read by the destructor.
        failWith(r.get());
    }
    m->copying = true;
}

bool ServerCopyRows::next(RawReading& r)
{
    release();
    for (;;) {
        if (!m->copying)
            return false;
        const int size = PQgetCopyData(m->conn, &m->row, 0);
        if (size < 0) {
            // The end, or the server's error: told by the result that follows.
            m->copying = false;
            QString failure;
            while (const Result end{PQgetResult(m->conn)}) {
                if (PQresultStatus(end.get()) != PGRES_COMMAND_OK && failure.isEmpty())
                    failure = trimmedMessage(PQresultErrorMessage(end.get()));
            }
            if (size == -2 && failure.isEmpty())
                failure = trimmedMessage(PQerrorMessage(m->conn));
            if (!failure.isEmpty())
                fail(failure);
            return false;
        }
        const char* at = m->row;
        const char* const end = at + size;
        const auto malformed = [this] {
            fail(QStringLiteral("the server sent the readings in a form that could not be read"));
        };
        if (m->header) {
            if (size < kCopyHeaderLength || std::memcmp(at, kCopySignature, kCopySignatureLength) != 0)
                malformed();
            const qint64 extension = qFromBigEndian<quint32>(at + kCopySignatureLength + 4);
            if (extension > end - at - kCopyHeaderLength)
                malformed();
            at += kCopyHeaderLength + extension;
            m->header = false;
        }
        if (at == end) {
            release();
            continue;
        }
        if (end - at < 2)
            malformed();
        const qint16 fields = qFromBigEndian<qint16>(at);
        at += 2;
        if (fields == -1) {
            // The trailer; the end follows.
            release();
            continue;
        }
        if (fields != 5)
            malformed();
        std::array<QByteArrayView, 5> values;
        for (QByteArrayView& v : values) {
            if (end - at < 4)
                malformed();
            const qint32 length = qFromBigEndian<qint32>(at);
            at += 4;
            if (length < -1 || length > end - at)
                malformed();
            if (length >= 0) {
                v = QByteArrayView(at, length);
                at += length;
            }
        }
        const auto integer = [&](QByteArrayView v) {
            if (v.size() != 2 && v.size() != 4 && v.size() != 8)
                malformed();
            return integerAt(v.data(), int(v.size()));
        };
        r.id = values[0].isNull() ? 0 : integer(values[0]);
        r.product = values[1];
        if (values[2].isNull())
            r.count.reset();
        else
            r.count = integer(values[2]);
        r.battery = values[3];
        if (values[4].isNull()) {
            r.stamp = QByteArrayView();
        } else {
            if (values[4].size() != 8)
                malformed();
            r.stamp = m->stamp.text(qFromBigEndian<qint64>(values[4].data()));
        }
        return true;
    }
}

}  // namespace storage
