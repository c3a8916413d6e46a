#include "JetReader.h"

#include "ImportError.h"
#include "JetCage.h"
#include "JetFile.h"
#include "JetFrames.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

// Debian 12's header wraps its own include of glib in extern "C", which
// glib's C++ parts refuse: glib must come first.
#include <glib.h>
#include <mdbtools.h>

namespace importer {

namespace {

// A text is converted into a buffer of this size: a stored byte gives at
// most three bytes of UTF-8, so the longest text read (kJetTextLimit stored
// bytes) is never cut. libmdb converts memos into a buffer of its own of the
// same size.
constexpr std::size_t kTextBuffer = 3 * kJetTextLimit + 1;

// A memo's stored length, from the first bytes of its value.
constexpr std::uint32_t kMemoLength = 0x3fffffff;

int g_socket = -1;
frames::Writer g_out;

// Says what is wrong with the file and ends: the reading stops there.
[[noreturn]] void fail(const QString& what)
{
    g_out.begin(frames::Failure);
    g_out.text(what.toUtf8());
    g_out.end();
    g_out.send(g_socket);
    _exit(0);
}

void send()
{
    if (!g_out.send(g_socket))
        _exit(0);  // the import has gone
}

void textOf(char* text)
{
    g_out.text(text ? text : "", text ? std::strlen(text) : 0);
    g_free(text);
}

// The value of a column of the row just fetched, from the page buffer.
void sendValue(MdbHandle* mdb, MdbColumn* col)
{
    if (col->col_type == MDB_BOOL) {
        // A yes/no value lives in the row's null mask: libmdb leaves a
        // non-zero length for "no".
        g_out.u8(frames::Whole);
        g_out.i64(col->cur_value_len == 0 ? 1 : 0);
        return;
    }
    if (col->cur_value_len == 0) {
        g_out.u8(frames::Null);
        return;
    }
    unsigned char* buf = mdb->pg_buf;
    const int start = col->cur_value_start;
    auto whole = [](std::int64_t value) {
        g_out.u8(frames::Whole);
        g_out.i64(value);
    };
    auto real = [](frames::Value kind, double value) {
        g_out.u8(kind);
        g_out.f64(value);
    };
    switch (col->col_type) {
    case MDB_BYTE: return whole(buf[start]);
    case MDB_INT: return whole(qint16(quint16(mdb_get_int16(buf, start))));
    case MDB_LONGINT:
    case MDB_COMPLEX: return whole(qint32(quint32(mdb_get_int32(buf, start))));
    case MDB_FLOAT: return real(frames::Real, double(mdb_get_single(buf, start)));
    case MDB_DOUBLE: return real(frames::Real, mdb_get_double(buf, start));
    // The library's own formatting of a date-time loses every date before
    // 1899-12-30 and after about 2700: the stored number is read instead.
    case MDB_DATETIME: return real(frames::Moment, mdb_get_double(buf, start));
    case MDB_MONEY: g_out.u8(frames::Text); return textOf(mdb_money_to_string(mdb, start));
    case MDB_NUMERIC:
        g_out.u8(frames::Text);
        return textOf(mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec));
    case MDB_TEXT: {
        if (col->cur_value_len > kJetTextLimit) {
            g_out.u8(frames::TooLong);
            g_out.i64(col->cur_value_len);
            return;
        }
        // Converted as the library converts a text for its callers, straight
        // into the frame instead of a buffer taken from the heap per value.
        g_out.u8(frames::Text);
        char* into = g_out.open(kTextBuffer);
        const int length = mdb_unicode2ascii(mdb, reinterpret_cast<const char*>(buf + start),
                                             std::size_t(col->cur_value_len), into, kTextBuffer);
        g_out.close(std::size_t(std::clamp<int>(length, 0, int(kTextBuffer) - 1)));
        return;
    }
    case MDB_MEMO: {
        // Its length is known before any of it is read: a longer memo is
        // never taken into memory.
        const std::uint32_t stored = std::uint32_t(mdb_get_int32(buf, start)) & kMemoLength;
        if (stored > kJetTextLimit) {
            g_out.u8(frames::TooLong);
            g_out.i64(stored);
            return;
        }
        g_out.u8(frames::Text);
        return textOf(mdb_col_to_string(mdb, buf, start, col->col_type, col->cur_value_len));
    }
    case MDB_REPID:
        g_out.u8(frames::Text);
        return textOf(mdb_col_to_string(mdb, buf, start, col->col_type, col->cur_value_len));
    case MDB_BINARY:
        g_out.u8(frames::Bytes);
        return g_out.text(reinterpret_cast<const char*>(buf + start),
                          std::size_t(std::min<int>(col->cur_value_len, int(kJetTextLimit))));
    default:  // OLE objects and the like: never imported
        g_out.u8(frames::Bytes);
        return g_out.text("", 0);
    }
}

struct Table {
    MdbTableDef* def;
    QString name;
};

void sendCatalogue(const std::vector<Table>& tables)
{
    g_out.begin(frames::Catalogue);
    g_out.u32(std::uint32_t(tables.size()));
    for (const Table& t : tables) {
        g_out.text(t.name.toUtf8());
        g_out.i64(std::int64_t(t.def->num_rows));
        g_out.u32(t.def->num_cols);
        for (unsigned int c = 0; c < t.def->num_cols; ++c) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t.def->columns, c));
            g_out.text(col->name, std::strlen(col->name));
            g_out.u32(std::uint32_t(col->col_type));
            g_out.u8(col->is_long_auto != 0 ? 1 : 0);
        }
    }
    g_out.end();
    send();
}

// Streams the rows of a table, `columns` of each, in frames of about
// kRowsFrame bytes.
void sendRows(MdbHandle* mdb, const Table& table, const std::vector<MdbColumn*>& columns)
{
    mdb_rewind_table(table.def);
    std::int64_t fetched = 0;
    std::uint32_t inFrame = 0;
    auto flush = [&inFrame]() {
        // The count of rows goes in front of them: patched in once known.
        g_out.end();
        std::memcpy(g_out.head(), &inFrame, 4);
        send();
        inFrame = 0;
    };
    for (;;) {
        if (inFrame == 0) {
            g_out.begin(frames::Rows);
            g_out.u32(0);
        }
        if (!mdb_fetch_row(table.def))
            break;
        for (MdbColumn* col : columns)
            sendValue(mdb, col);
        ++fetched;
        ++inFrame;
        if (g_out.frameSize() >= frames::kRowsFrame)
            flush();
    }
    if (inFrame > 0)
        flush();
    else
        g_out.drop();
    // libmdb ends a table quietly where a page cannot be read; the count in
    // the table's definition shows rows that were lost.
    if (fetched < std::int64_t(table.def->num_rows))
        fail(Tr::tr("the table %1 gave %2 rows of the %3 its definition holds (the file is damaged or cut short)")
                 .arg(table.name)
                 .arg(fetched)
                 .arg(table.def->num_rows));
    g_out.begin(frames::End);
    g_out.end();
    send();
}

}  // namespace

void runJetReader(const QByteArray& encodedPath, std::int64_t fileSize, int socket, std::int64_t memoryBytes,
                  int cpuSeconds)
{
    g_socket = cage::enter(socket, memoryBytes, cpuSeconds);
    MdbHandle* mdb = mdb_open(encodedPath.constData(), MDB_NOFLAGS);
    if (!mdb)
        fail(Tr::tr("not a Jet database (the file header is not recognised)"));
    cage::restrictCalls();
    mdb_set_bind_size(mdb, kTextBuffer);
    if (fileSize % mdb->fmt->pg_size != 0)
        fail(Tr::tr("not a whole Jet database (its length of %1 bytes is not a whole number of pages; the file may be "
                    "cut short)")
                 .arg(fileSize));
    // libmdb opens anything; a file that is not a Jet database, or one that
    // it cannot decode, shows here.
    // An unreadable catalogue shows as a failure or, when its pages are cut
    // off, as an empty one: every Jet file lists at least its system tables.
    // Only tables: libmdb reads the properties of every object it lists, and
    // on a damaged property block of another object it was seen never to end.
    if (!mdb_read_catalog(mdb, MDB_TABLE) || mdb->num_catalog == 0)
        fail(Tr::tr(
            "not a readable Jet database (its catalog cannot be read: the file is damaged, cut short or encrypted)"));
    std::vector<Table> tables;
    for (unsigned int i = 0; i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry))
            continue;
        const QString name = QString::fromUtf8(entry->object_name);
        MdbTableDef* def = mdb_read_table(entry);
        if (!def)
            fail(Tr::tr("the table %1 cannot be read (the file is damaged or cut short)").arg(name));
        if (!mdb_read_columns(def))
            fail(Tr::tr("the columns of the table %1 cannot be read (the file is damaged or cut short)").arg(name));
        tables.push_back(Table{def, name});
    }
    sendCatalogue(tables);

    QByteArray frame;
    std::vector<MdbColumn*> columns;
    while (frames::receive(g_socket, frame) == frames::Request) {
        frames::Reader in(frame);
        const std::uint32_t index = in.u32();
        const std::uint32_t count = in.u32();
        if (in.bad || index >= tables.size() || count > tables[index].def->num_cols)
            break;
        columns.clear();
        for (std::uint32_t c = 0; c < count; ++c) {
            const std::uint32_t at = in.u32();
            if (in.bad || at >= tables[index].def->num_cols)
                _exit(0);
            columns.push_back(static_cast<MdbColumn*>(g_ptr_array_index(tables[index].def->columns, at)));
        }
        sendRows(mdb, tables[index], columns);
    }
    _exit(0);
}

}  // namespace importer
