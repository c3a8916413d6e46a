/*
 * Steps an already executed SQLite statement and stores each value by its own storage class.
 * forQuery fixes the text encoding and precision policy once; read then advances the statement in
 * portions, and m_started, m_onRow and m_ended carry its position from one call to the next. Texts
 * pass through one TextColumn per column, an open-addressing hash table from raw bytes to a
 * decoded QString and the store's code for it. Pointers from SQLite last only until the next step
 * or conversion, so bytes are copied or parsed at once.
 */
#include "SqliteResultReader.h"

#include "StampText.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QSqlResult>
#include <cstring>
#include <limits>

#include <sqlite3.h>

namespace storage {

sqlite3_stmt* statementOf(const QSqlQuery& query)
{
    const QSqlResult* result = query.result();
    if (!result)
        return nullptr;
    const QVariant h = result->handle();
    // The handle's type name tells the engine: another driver's handle carries a different type
    // and must not be cast.
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt* const*>(h.constData());
}

namespace {

// Whether the database keeps its texts as UTF-8. Texts are looked up by the
// bytes SQLite holds: converted bytes could make two different texts one.
// When the answer is not to be had, the UTF-16 form is the safe one.
bool keepsUtf8(sqlite3* db)
{
    sqlite3_stmt* s = nullptr;
    bool utf8 = false;
    if (sqlite3_prepare_v2(db, "pragma encoding", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        const unsigned char* e = sqlite3_column_text(s, 0);
        utf8 = e && std::strcmp(reinterpret_cast<const char*>(e), "UTF-8") == 0;
    }
    // The encoding text belongs to the statement, so it is compared before this; finalizing null
    // after a failed prepare does nothing.
    sqlite3_finalize(s);
    return utf8;
}

// The length goes into the seed because the tail is padded with zeros: "a" and "a" followed by a
// zero byte would otherwise hash alike. A collision costs only time, since find compares the
// bytes.
std::uint64_t hashBytes(const char* p, std::size_t n)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    // The last 1 to 7 bytes: a text of 11 bytes takes one full word above and 3 bytes here.
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    // Spreads the input over the whole hash, as the low bits choose the slot and the high half is
    // the tag.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

// Short texts mostly: eight bytes at a time, without a call.
bool sameBytes(const char* a, const char* b, std::size_t n)
{
    while (n >= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
        a += 8;
        b += 8;
        n -= 8;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

}  // namespace

// Linear probing. It ends because grow keeps at least half the slots free, so a free slot is
// always met.
std::uint32_t SqliteResultReader::TextColumn::find(const char* bytes, std::size_t length, std::uint64_t hash) const
{
    // Without slots the mask below would wrap round to all ones and index nothing.
    if (m_slots.empty())
        return 0;
    const std::uint32_t tag = std::uint32_t(hash >> 32);
    // The slot count is a power of two, so the mask acts as a remainder: with 64 slots, hash 130
    // starts at slot 2.
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
        const Slot slot = m_slots[i];
        if (slot.entry == 0)
            return 0;
        if (slot.tag == tag) {
            const Key key = m_keys[slot.entry - 1];
            if (key.length == length && sameBytes(m_bytes.data() + key.offset, bytes, length))
                return slot.entry;
        }
    }
}

// The caller has made sure with find that the bytes are not there yet; a second copy would get an
// entry of its own.
std::uint32_t SqliteResultReader::TextColumn::add(const char* bytes, std::size_t length, std::uint64_t hash)
{
    const std::size_t offset = m_bytes.size();
    // Offsets are 32 bits wide, so a column's distinct texts share 4,294,967,295 bytes.
    // Subtracting instead of adding keeps the check itself from overflowing.
    if (length > std::numeric_limits<std::uint32_t>::max() - offset)
        throw EDatabaseError(QStringLiteral("The result has more distinct texts than can be held"));
    // 64 slots take 32 entries; the 33rd gives 66 > 64 and doubles them. This must come before the
    // new hash is stored, or grow would place the entry and place below would do so again.
    if ((m_keys.size() + 1) * 2 > m_slots.size())
        grow();
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    m_keys.push_back(Key{std::uint32_t(offset), std::uint32_t(length)});
    m_hashes.push_back(hash);
    m_codes.push_back(ResultStore::kNoCode);
    m_texts.emplace_back();
    place(hash, std::uint32_t(m_keys.size()));
    return std::uint32_t(m_keys.size());
}

template <class Decode>
std::size_t SqliteResultReader::TextColumn::entry(const char* bytes, std::size_t length, Decode decode)
{
    const std::uint64_t hash = hashBytes(bytes, length);
    std::uint32_t entry = find(bytes, length, hash);
    if (entry == 0) {
        // The bytes are copied before the text is decoded: decoding may
        // convert the value in place and free them.
        entry = add(bytes, length, hash);
        m_texts.back() = decode();
    }
    // find and add count from 1 to keep 0 for "free"; callers get a plain index, which stays valid
    // because entries are not removed.
    return entry - 1;
}

// Compares no keys: the entries placed are distinct, so the first free slot will do.
void SqliteResultReader::TextColumn::place(std::uint64_t hash, std::uint32_t entry)
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = std::size_t(hash) & mask;
    while (m_slots[i].entry != 0)
        i = (i + 1) & mask;
    m_slots[i] = Slot{std::uint32_t(hash >> 32), entry};
}

void SqliteResultReader::TextColumn::grow()
{
    const std::size_t size = m_slots.empty() ? 64 : m_slots.size() * 2;
    if (size > std::size_t(std::numeric_limits<std::uint32_t>::max()))
        throw EDatabaseError(QStringLiteral("The result has more distinct texts than can be held"));
    // Slots are rebuilt from the kept hashes without touching the bytes. Entry numbers stay the
    // same, so the codes and texts stay matched to them.
    m_slots.assign(size, Slot{0, 0});
    for (std::size_t n = 0; n < m_hashes.size(); ++n)
        place(m_hashes[n], std::uint32_t(n + 1));
}

std::unique_ptr<SqliteResultReader> SqliteResultReader::forQuery(const QSqlQuery& query, const QList<FieldDef>& fields)
{
    sqlite3_stmt* stmt = statementOf(query);
    // Fields and columns are paired by position, so differing counts give no reader.
    if (!stmt || sqlite3_column_count(stmt) != fields.size())
        return nullptr;
    return std::unique_ptr<SqliteResultReader>(new SqliteResultReader(
        query, stmt, fields, !keepsUtf8(sqlite3_db_handle(stmt)), int(query.numericalPrecisionPolicy())));
}

SqliteResultReader::SqliteResultReader(const QSqlQuery& query, sqlite3_stmt* stmt, const QList<FieldDef>& fields,
                                       bool utf16, int precision)
    : m_query(query), m_stmt(stmt), m_texts(std::size_t(fields.size())), m_utf16(utf16), m_precision(precision)
{
    for (const FieldDef& f : fields)
        m_stampColumns.push_back(f.kind == FieldKind::DateTime);
}

SqliteResultReader::~SqliteResultReader() = default;

sqlite3_stmt* SqliteResultReader::statement() const
{
    // The driver finalizes its statements when the connection closes.
    return statementOf(m_query) == m_stmt ? m_stmt : nullptr;
}

bool SqliteResultReader::read(ResultStore& store, int rows, QDeadlineTimer deadline)
{
    // Stepping a statement that has been reset would run the query again from the start.
    if (m_ended)
        return true;
    sqlite3_stmt* stmt = statement();
    if (!stmt) {
        m_ended = true;
        throw EDatabaseError(QStringLiteral("No query"));
    }
    if (!m_started) {
        // The driver's execution stepped to the first row and left it
        // there, or found no row and reset the statement: stepping again
        // would run it anew.
        m_started = true;
        // Busy means stepped but neither finished nor reset, so the driver left a row waiting.
        m_onRow = sqlite3_stmt_busy(stmt) != 0;
        if (!m_onRow) {
            m_ended = true;
            return true;
        }
    }
    // rows is the store's total, not a number for this call: with 500 rows held, a limit of 700
    // reads up to 200 more.
    for (int n = 1; store.rowCount() < rows; ++n) {
        if (!m_onRow) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                // The statement's read transaction ended with its last row.
                sqlite3_reset(stmt);
                m_ended = true;
                return true;
            }
            if (rc != SQLITE_ROW) {
                // Taken before the reset, while the connection still describes this failure.
                const QString message = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt))).trimmed();
                sqlite3_reset(stmt);
                m_ended = true;
                throw EDatabaseError(message);
            }
        }
        readRow(stmt, store);
        m_onRow = false;
        // The clock is looked at after every 256th row of a call, so even an expired deadline lets
        // a call make progress.
        if ((n & 0xFF) == 0 && deadline.hasExpired())
            break;
    }
    // The end is seen only by stepping past the last row, so a result that exactly fills the limit
    // still returns false here.
    return false;
}

void SqliteResultReader::readRow(sqlite3_stmt* stmt, ResultStore& store)
{
    store.beginRow();
    const int columns = int(m_texts.size());
    for (int i = 0; i < columns; ++i) {
        // SQLite types each value, not the column, so a DateTime column may hold numbers, stored
        // as such. The type is asked first because it is undefined after a conversion.
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: store.putInteger(i, sqlite3_column_int64(stmt, i)); break;
        case SQLITE_FLOAT: readReal(stmt, i, store); break;
        case SQLITE_NULL: store.putNull(i); break;
        case SQLITE_BLOB:
            store.putValue(i,
                           QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                               sqlite3_column_bytes(stmt, i))));
            break;
        default:
            if (m_stampColumns[std::size_t(i)])
                readStamp(stmt, i, store);
            else
                readText(stmt, i, store);
            break;
        }
    }
    store.endRow();
}

void SqliteResultReader::readReal(sqlite3_stmt* stmt, int column, ResultStore& store)
{
    // The driver's reading of a floating-point value under the query's
    // precision policy.
    switch (m_precision) {
    case QSql::LowPrecisionInt32: store.putValue(column, QVariant(sqlite3_column_int(stmt, column))); return;
    case QSql::LowPrecisionInt64: store.putInteger(column, sqlite3_column_int64(stmt, column)); return;
    // The two integer policies drop the fraction, 2.7 becoming 2; the others keep the double.
    default: store.putReal(column, sqlite3_column_double(stmt, column)); return;
    }
}

QString SqliteResultReader::textOf(sqlite3_stmt* stmt, int column) const
{
    // Made as the driver makes it, from SQLite's UTF-16 form of the text, so
    // that even bytes that are no valid UTF-8 read the same.
    const void* text = sqlite3_column_text16(stmt, column);
    // The size is in bytes: 10 bytes make 5 QChars. It is asked after the text, once the
    // conversion to UTF-16 is done.
    return QString(static_cast<const QChar*>(text), sqlite3_column_bytes16(stmt, column) / qsizetype(sizeof(QChar)));
}

void SqliteResultReader::readText(sqlite3_stmt* stmt, int column, ResultStore& store)
{
    const char* bytes;
    std::size_t length;
    // Asks for the form the database keeps, so SQLite need not convert; length counts bytes in
    // both cases.
    if (m_utf16) {
        bytes = static_cast<const char*>(sqlite3_column_text16(stmt, column));
        length = std::size_t(sqlite3_column_bytes16(stmt, column));
    } else {
        bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        length = std::size_t(sqlite3_column_bytes(stmt, column));
    }
    if (!bytes) {  // SQLite had no memory for the text
        store.putValue(column, QVariant(textOf(stmt, column)));
        return;
    }
    TextColumn& texts = m_texts[std::size_t(column)];
    const std::size_t entry = texts.entry(bytes, length, [&] { return textOf(stmt, column); });
    // The code goes along with the text, so a repeated text can be stored by the place it got the
    // first time.
    store.putText(column, texts.text(entry), texts.code(entry));
}

void SqliteResultReader::readStamp(sqlite3_stmt* stmt, int column, ResultStore& store)
{
    // Stays empty when SQLite gives no text or the text does not parse; the value is then kept as
    // text. Stamps are parsed straight from SQLite's buffer and bypass the dictionary.
    std::optional<StampFields> stamp;
    if (m_utf16) {
        if (const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column)))
            stamp = parseStampText(QStringView(text, sqlite3_column_bytes16(stmt, column) / 2));
    } else {
        if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)))
            stamp = parseStampText(QByteArrayView(text, sqlite3_column_bytes(stmt, column)));
    }
    if (stamp)
        store.putStamp(column, stamp->msecsSinceEpoch());
    else
        store.putValue(column, QVariant(textOf(stmt, column)));
}

}  // namespace storage
