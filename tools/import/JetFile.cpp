#include "JetFile.h"

#include "LibraryGuard.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <cmath>
#include <cstdio>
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

[[noreturn]] void fail(const QString& path, const QString& what)
{
    throw JetError(QStringLiteral("%1：%2").arg(fileName(path), what));
}

QString ownText(char* text)
{
    const QString value = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return value;
}

// The value of a column of the row just fetched, from the page buffer.
QVariant valueOf(MdbHandle* mdb, MdbColumn* col)
{
    if (col->col_type == MDB_BOOL) {
        // A yes/no value lives in the row's null mask: libmdb leaves a
        // non-zero length for "no".
        return QVariant::fromValue<qint64>(col->cur_value_len == 0 ? 1 : 0);
    }
    if (col->cur_value_len == 0)
        return QVariant();
    unsigned char* buf = mdb->pg_buf;
    const int start = col->cur_value_start;
    switch (col->col_type) {
    case MDB_BYTE: return QVariant::fromValue<qint64>(buf[start]);
    case MDB_INT: return QVariant::fromValue<qint64>(qint16(quint16(mdb_get_int16(buf, start))));
    case MDB_LONGINT:
    case MDB_COMPLEX: return QVariant::fromValue<qint64>(qint32(quint32(mdb_get_int32(buf, start))));
    case MDB_FLOAT: return double(mdb_get_single(buf, start));
    case MDB_DOUBLE: return mdb_get_double(buf, start);
    // The library's own formatting of a date-time loses every date before
    // 1899-12-30 and after about 2700: the stored number is read instead.
    case MDB_DATETIME: return jetDateTime(mdb_get_double(buf, start));
    case MDB_MONEY: return ownText(mdb_money_to_string(mdb, start));
    case MDB_NUMERIC: return ownText(mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec));
    case MDB_TEXT:
    case MDB_MEMO:
    case MDB_REPID: return ownText(mdb_col_to_string(mdb, buf, start, col->col_type, col->cur_value_len));
    case MDB_BINARY: return QByteArray(reinterpret_cast<const char*>(buf + start), col->cur_value_len);
    default: return QByteArray();  // OLE objects and the like: never imported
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

QDateTime jetDateTime(double stored)
{
    // Jet's own range is the years 100 to 9999, about -657,434 to 2,958,466.
    if (!std::isfinite(stored) || std::fabs(stored) > 3.0e6)
        return QDateTime();
    const double whole = std::trunc(stored);
    qint64 days = qint64(whole);
    qint64 seconds = std::llround(std::fabs(stored - whole) * 86400.0);
    if (seconds >= 86400) {
        days += 1;
        seconds -= 86400;
    }
    const QDate date = QDate(1899, 12, 30).addDays(days);
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return QDateTime();
    return QDateTime(date, QTime(0, 0).addSecs(int(seconds)), Qt::UTC);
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
    mdb_set_bind_size(d->mdb, 4096);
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
    // away once per chunk rather than once per row; memory stays one chunk.
    static constexpr int kChunk = 512;
    QList<QVariantList> chunk;
    qsizetype taken = 0;
    qint64 fetched = 0;
    bool ended = false;
};

JetFile::Cursor::Cursor(JetFile& file, const JetTable& table, const QList<int>& columns) : d(std::make_unique<Impl>())
{
    d->file = &file;
    d->table = &table;
    d->columns = columns;
    const qsizetype index = &table - file.m_tables.constData();
    Q_ASSERT(index >= 0 && index < file.m_tables.size());
    d->def = file.d->defs[size_t(index)];
    LibraryGuard fence;
    mdb_rewind_table(d->def);
}

JetFile::Cursor::~Cursor() = default;

void JetFile::Cursor::fill()
{
    d->chunk.clear();
    d->taken = 0;
    MdbHandle* mdb = d->file->d->mdb;
    {
        LibraryGuard fence;
        while (d->chunk.size() < Impl::kChunk) {
            if (!mdb_fetch_row(d->def)) {
                d->ended = true;
                break;
            }
            QVariantList values;
            values.reserve(d->columns.size());
            for (int c : d->columns)
                values << valueOf(mdb, static_cast<MdbColumn*>(g_ptr_array_index(d->def->columns, c)));
            d->chunk << values;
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

bool JetFile::Cursor::next(QVariantList& values)
{
    if (d->taken >= d->chunk.size()) {
        if (d->ended)
            return false;
        fill();
        if (d->chunk.isEmpty())
            return false;
    }
    values = std::move(d->chunk[d->taken++]);
    ++m_rowNumber;
    return true;
}

}  // namespace importer
