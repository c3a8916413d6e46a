#include "JetFile.h"

#include "LibraryGuard.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Debian 12's header wraps its own include of glib in extern "C", which
// glib's C++ parts refuse: glib must come first.
#include <glib.h>
#include <mdbtools.h>

namespace importer {

namespace {

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The bytes a text is converted into (libmdb's bind size, 16 kB by default).
constexpr std::size_t kTextBuffer = 4096;

[[noreturn]] void fail(const QString& path, const QString& what)
{
    throw JetError(QStringLiteral("%1：%2").arg(fileName(path), what));
}

// A text the library made, taken into `out` and freed.
void takeText(char* text, QByteArray& out)
{
    const qsizetype length = text ? qsizetype(std::strlen(text)) : 0;
    out.resize(length);
    if (length > 0)
        std::memcpy(out.data(), text, std::size_t(length));
    g_free(text);
}

// The value of a column of the row just fetched, from the page buffer, into
// `v`; `scratch` (the handle's bind size) takes a text while it is converted.
void readValue(MdbHandle* mdb, MdbColumn* col, JetValue& v, std::vector<char>& scratch)
{
    using Kind = JetValue::Kind;
    if (col->col_type == MDB_BOOL) {
        // A yes/no value lives in the row's null mask: libmdb leaves a
        // non-zero length for "no".
        v.kind = Kind::Whole;
        v.whole = col->cur_value_len == 0 ? 1 : 0;
        return;
    }
    if (col->cur_value_len == 0) {
        v.kind = Kind::Null;
        return;
    }
    unsigned char* buf = mdb->pg_buf;
    const int start = col->cur_value_start;
    auto whole = [&v](qint64 value) {
        v.kind = Kind::Whole;
        v.whole = value;
    };
    auto real = [&v](Kind kind, double value) {
        v.kind = kind;
        v.real = value;
    };
    switch (col->col_type) {
    case MDB_BYTE: return whole(buf[start]);
    case MDB_INT: return whole(qint16(quint16(mdb_get_int16(buf, start))));
    case MDB_LONGINT:
    case MDB_COMPLEX: return whole(qint32(quint32(mdb_get_int32(buf, start))));
    case MDB_FLOAT: return real(Kind::Real, double(mdb_get_single(buf, start)));
    case MDB_DOUBLE: return real(Kind::Real, mdb_get_double(buf, start));
    // The library's own formatting of a date-time loses every date before
    // 1899-12-30 and after about 2700: the stored number is read instead.
    case MDB_DATETIME: return real(Kind::Moment, mdb_get_double(buf, start));
    case MDB_MONEY: v.kind = Kind::Text; return takeText(mdb_money_to_string(mdb, start), v.bytes);
    case MDB_NUMERIC:
        v.kind = Kind::Text;
        return takeText(mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec), v.bytes);
    case MDB_TEXT: {
        // Converted as the library converts a text for its callers, into a
        // buffer of our own instead of one taken from the heap per value.
        const int length = mdb_unicode2ascii(mdb, reinterpret_cast<const char*>(buf + start),
                                             std::size_t(col->cur_value_len), scratch.data(), scratch.size());
        v.kind = Kind::Text;
        v.bytes.resize(std::clamp<qsizetype>(length, 0, qsizetype(scratch.size()) - 1));
        if (!v.bytes.isEmpty())
            std::memcpy(v.bytes.data(), scratch.data(), std::size_t(v.bytes.size()));
        return;
    }
    case MDB_MEMO:
    case MDB_REPID:
        v.kind = Kind::Text;
        return takeText(mdb_col_to_string(mdb, buf, start, col->col_type, col->cur_value_len), v.bytes);
    case MDB_BINARY:
        v.kind = Kind::Bytes;
        v.bytes.resize(col->cur_value_len);
        std::memcpy(v.bytes.data(), buf + start, std::size_t(col->cur_value_len));
        return;
    default:  // OLE objects and the like: never imported
        v.kind = Kind::Bytes;
        v.bytes.resize(0);
        return;
    }
}

}  // namespace

int JetTable::column(const QString& columnName) const
{
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(columnName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int JetTable::keyColumn() const
{
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns[i].autoNumber)
            return int(i);
    return -1;
}

std::optional<storage::StampFields> jetStamp(double stored)
{
    // Jet's own range is the years 100 to 9999, about -657,434 to 2,958,466.
    if (!std::isfinite(stored) || std::fabs(stored) > 3.0e6)
        return std::nullopt;
    const double whole = std::trunc(stored);
    qint64 days = qint64(whole);
    qint64 seconds = std::llround(std::fabs(stored - whole) * 86400.0);
    if (seconds >= 86400) {
        days += 1;
        seconds -= 86400;
    }
    // 1899-12-30 is 25,569 days before 1970-01-01.
    return storage::stampFieldsAt((days - 25569) * 86400 + seconds);
}

QDateTime jetDateTime(double stored)
{
    const std::optional<storage::StampFields> f = jetStamp(stored);
    if (!f)
        return QDateTime();
    return QDateTime(QDate(f->year, f->month, f->day), QTime(f->hour, f->minute, f->second), Qt::UTC);
}

QVariant JetValue::toVariant() const
{
    switch (kind) {
    case Kind::Null: return QVariant();
    case Kind::Whole: return QVariant::fromValue<qint64>(whole);
    case Kind::Real: return real;
    case Kind::Moment: return jetDateTime(real);
    case Kind::Text: return QString::fromUtf8(bytes);
    case Kind::Bytes: return bytes;
    }
    return QVariant();
}

struct JetFile::Impl {
    MdbHandle* mdb = nullptr;
    std::vector<MdbTableDef*> defs;  // parallel to m_tables

    ~Impl()
    {
        LibraryGuard fence;
        for (MdbTableDef* def : defs)
            mdb_free_tabledef(def);
        if (mdb)
            mdb_close(mdb);
    }
};

JetFile::JetFile(const QString& path) : d(std::make_unique<Impl>()), m_path(path)
{
    LibraryGuard::setFile(fileName(path));
    const QFileInfo info(path);
    if (!info.exists())
        fail(path, QStringLiteral("文件不存在"));
    if (!info.isFile() || !info.isReadable())
        fail(path, QStringLiteral("无法读取（不是可读的文件）"));
    // Every Jet file opens with its format's name; libmdb would take a file
    // of zeros.
    QFile head(path);
    if (!head.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("无法读取（%1）").arg(head.errorString()));
    const QByteArray start = head.read(20);
    head.close();
    if (start.mid(4, 16) != QByteArray("Standard Jet DB\0", 16)
        && start.mid(4, 16) != QByteArray("Standard ACE DB\0", 16))
        fail(path, QStringLiteral("不是 Jet 数据库（文件头不对）"));
    // Pages are 2048 bytes (Jet 3) or 4096 bytes (Jet 4): any other length
    // is a file cut short.
    if (info.size() < 4096 || info.size() % 2048 != 0)
        fail(path, QStringLiteral("不是完整的 Jet 数据库（长度 %1 字节不是整页数，文件可能被截断）").arg(info.size()));

    LibraryGuard fence;
    d->mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!d->mdb)
        fail(path, QStringLiteral("不是 Jet 数据库（无法识别文件头）"));
    // Texts are converted into a buffer of this size (16 kB by default, taken
    // from the heap for every value): longer texts are cut, but no column we
    // import holds more than 100 characters, and a longer value is refused
    // for its length all the same.
    mdb_set_bind_size(d->mdb, kTextBuffer);
    if (info.size() % d->mdb->fmt->pg_size != 0)
        fail(path, QStringLiteral("不是完整的 Jet 数据库（长度 %1 字节不是整页数，文件可能被截断）").arg(info.size()));
    // libmdb opens anything; a file that is not a Jet database, or one that
    // it cannot decode, shows here.
    // An unreadable catalogue shows as a failure or, when its pages are cut
    // off, as an empty one: every Jet file lists at least its system tables.
    // Only tables: libmdb reads the properties of every object it lists, and
    // on a damaged property block of another object it was seen never to end.
    if (!mdb_read_catalog(d->mdb, MDB_TABLE) || d->mdb->num_catalog == 0)
        fail(path, QStringLiteral("不是可读的 Jet 数据库（目录无法读取：文件损坏、被截断或已加密）"));
    for (unsigned int i = 0; i < d->mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(d->mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry))
            continue;
        MdbTableDef* def = mdb_read_table(entry);
        if (!def)
            fail(path, QStringLiteral("表 %1 无法读取（文件损坏或被截断）").arg(QString::fromUtf8(entry->object_name)));
        d->defs.push_back(def);
        if (!mdb_read_columns(def))
            fail(path,
                 QStringLiteral("表 %1 的列无法读取（文件损坏或被截断）").arg(QString::fromUtf8(entry->object_name)));
        JetTable table;
        table.name = QString::fromUtf8(entry->object_name);
        table.rows = def->num_rows;
        for (unsigned int c = 0; c < def->num_cols; ++c) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, c));
            table.columns << JetColumn{QString::fromUtf8(col->name), col->col_type, col->is_long_auto != 0};
        }
        m_tables << table;
    }
}

JetFile::~JetFile() = default;

const JetTable* JetFile::table(const QString& name) const
{
    for (const JetTable& t : m_tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

struct JetFile::Cursor::Impl {
    JetFile* file = nullptr;
    const JetTable* table = nullptr;
    MdbTableDef* def = nullptr;
    QList<int> columns;
    // Rows are fetched a chunk at a time, so that standard error is switched
    // away once per chunk rather than once per row; memory stays one chunk,
    // whose values (and their texts' buffers) serve every chunk in turn.
    static constexpr int kChunk = 512;
    std::vector<JetValue> chunk;  // rows one after another, `columns` values each
    qsizetype rowsInChunk = 0;
    qsizetype taken = 0;
    qint64 fetched = 0;
    bool ended = false;
    std::vector<char> scratch;
};

JetFile::Cursor::Cursor(JetFile& file, const JetTable& table, const QList<int>& columns) : d(std::make_unique<Impl>())
{
    d->file = &file;
    d->table = &table;
    d->columns = columns;
    const qsizetype index = &table - file.m_tables.constData();
    Q_ASSERT(index >= 0 && index < file.m_tables.size());
    d->def = file.d->defs[size_t(index)];
    d->chunk.resize(std::size_t(Impl::kChunk) * std::size_t(columns.size()));
    d->scratch.resize(kTextBuffer);
    LibraryGuard fence;
    mdb_rewind_table(d->def);
}

JetFile::Cursor::~Cursor() = default;

void JetFile::Cursor::fill()
{
    d->rowsInChunk = 0;
    d->taken = 0;
    MdbHandle* mdb = d->file->d->mdb;
    const std::size_t width = std::size_t(d->columns.size());
    {
        LibraryGuard fence;
        while (d->rowsInChunk < Impl::kChunk) {
            if (!mdb_fetch_row(d->def)) {
                d->ended = true;
                break;
            }
            JetValue* row = d->chunk.data() + std::size_t(d->rowsInChunk) * width;
            for (std::size_t c = 0; c < width; ++c)
                readValue(mdb, static_cast<MdbColumn*>(g_ptr_array_index(d->def->columns, d->columns[qsizetype(c)])),
                          row[c], d->scratch);
            ++d->rowsInChunk;
            ++d->fetched;
        }
    }
    // libmdb ends a table quietly where a page cannot be read; the count in
    // the table's definition shows rows that were lost.
    if (d->ended && d->fetched < d->table->rows)
        fail(d->file->path(),
             QStringLiteral("表 %1 只读到 %2 行，定义中有 %3 行（文件损坏或被截断）")
                 .arg(d->table->name)
                 .arg(d->fetched)
                 .arg(d->table->rows));
}

const JetValue* JetFile::Cursor::nextRow()
{
    if (d->taken >= d->rowsInChunk) {
        if (d->ended)
            return nullptr;
        fill();
        if (d->rowsInChunk == 0)
            return nullptr;
    }
    ++m_rowNumber;
    return d->chunk.data() + std::size_t(d->taken++) * std::size_t(d->columns.size());
}

bool JetFile::Cursor::next(QVariantList& values)
{
    const JetValue* row = nextRow();
    if (!row)
        return false;
    values.clear();
    values.reserve(d->columns.size());
    for (qsizetype c = 0; c < d->columns.size(); ++c)
        values << row[c].toVariant();
    return true;
}

}  // namespace importer
