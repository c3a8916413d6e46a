#include "JetImport.h"

#include "Books.h"
#include "ImportError.h"
#include "SqlText.h"

#include <QFileInfo>
#include <limits>
#include <optional>

namespace importer {

namespace {

const QString kLines = QStringLiteral("tab_line_info");
const QString kDevices = QStringLiteral("tab_id_name");
const QString kCustomer = QStringLiteral("tab_cust_info");

const QStringList& readingColumns()
{
    static const QStringList columns{QStringLiteral("produ_id"), QStringLiteral("charge_time"),
                                     QStringLiteral("bett_con"), QStringLiteral("take_date")};
    return columns;
}

struct OurTable {
    QString name;
    QStringList columns;
};

const QList<OurTable>& ourTables()
{
    static const QList<OurTable> tables{
        {kLines, {QStringLiteral("line_id"), QStringLiteral("line_name")}},
        {kDevices,
         {QStringLiteral("produ_id"), QStringLiteral("line_id"), QStringLiteral("tow_name"), QStringLiteral("ABC")}},
        {kCustomer, {QStringLiteral("cust_name"), QStringLiteral("add"), QStringLiteral("tel_num")}},
    };
    return tables;
}

bool isOurs(const QString& table)
{
    for (const OurTable& t : ourTables())
        if (t.name.compare(table, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList lacking(const JetTable& table, const QStringList& columns)
{
    QStringList missing;
    for (const QString& c : columns)
        if (table.column(c) < 0)
            missing << c;
    return missing;
}

QString fileName(const JetFile& file)
{
    return QFileInfo(file.path()).fileName();
}

QString listed(const QStringList& names)
{
    return names.isEmpty() ? QStringLiteral("无") : names.join(QStringLiteral("、"));
}

// The positions of columns in a table (all present: checked before).
QList<int> positions(const JetTable& table, const QStringList& columns)
{
    QList<int> at;
    for (const QString& c : columns)
        at << table.column(c);
    return at;
}

// Texts longer than the target's column would be cut or refused by the
// engine; such a row is refused here with the column named instead.
QString tooLong(const Target& target, const QString& table, const QStringList& columns, const QStringList& values)
{
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const int size = target.textSize(table, columns[i]);
        if (size > 0 && values[i].size() > size)
            return QStringLiteral("%1 长 %2 个字符，超过数据库中的 %3 个")
                .arg(columns[i])
                .arg(values[i].size())
                .arg(size);
    }
    return QString();
}

using importer::textOf;

// Progress is shown after every so many readings, and for the index build
// only where it was shown before.
constexpr qint64 kProgressRows = 20000;

// A value of the source as text (see textOf): null for NULL.
QString textOf(const JetValue& value)
{
    return value.kind == JetValue::Kind::Text ? QString::fromUtf8(value.bytes) : importer::textOf(value.toVariant());
}

// The same as UTF-8 bytes, taken as they stand from a text.
QByteArray bytesOf(const JetValue& value)
{
    switch (value.kind) {
    case JetValue::Kind::Null: return QByteArray();
    case JetValue::Kind::Text: return value.bytes;
    default: return textOf(value).toUtf8();
    }
}

// The length of UTF-8 text as the database counts it (QString's units, as
// the other tables' texts are measured).
qsizetype characters(const QByteArray& utf8)
{
    for (const char c : utf8)
        if (uchar(c) >= 0x80)
            return QString::fromUtf8(utf8).size();
    return utf8.size();
}

class JetImport {
public:
    JetImport(JetFile& file, Target& target, Summary& summary, const Progress& progress)
        : m_file(file), m_target(target), m_summary(summary), m_progress(progress), m_lines(target.lines())
    { }

    void lines();
    void devices();
    void customer();
    void readings(const JetTable& table);

private:
    const JetTable& ours(const QString& name) const { return *m_file.table(name); }
    QString rowPlace(const JetTable& table, qint64 row) const
    {
        return QStringLiteral("%1 第%2行").arg(table.name).arg(row);
    }

    JetFile& m_file;
    Target& m_target;
    Summary& m_summary;
    const Progress& m_progress;
    LineBook m_lines;
    QHash<QString, QString> m_lineMap;  // source line_id -> target line_id
};

void JetImport::lines()
{
    const JetTable& table = ours(kLines);
    Summary::Table& counts = m_summary.table(QStringLiteral("线路 %1").arg(table.name));
    const QStringList columns{QStringLiteral("line_id"), QStringLiteral("line_name")};

    // Every id the source brings is kept from being handed out as a new one.
    QList<LineRow> source;
    {
        JetFile::Cursor cursor(m_file, table, positions(table, columns));
        QVariantList values;
        while (cursor.next(values)) {
            source << LineRow{textOf(values[0]), textOf(values[1])};
            m_lines.reserve(source.last().lineId);
        }
    }
    for (qsizetype i = 0; i < source.size(); ++i) {
        const LineRow& line = source[i];
        ++counts.read;
        const QString where = rowPlace(table, i + 1) + QStringLiteral("（线路编号“%1”）").arg(line.lineId);
        if (line.lineId.isEmpty()) {
            m_summary.refuse(counts, rowPlace(table, i + 1), QStringLiteral("没有线路编号"));
            continue;
        }
        if (const QString why = tooLong(m_target, kLines, columns, {line.lineId, line.name}); !why.isEmpty()) {
            m_summary.refuse(counts, where, why);
            continue;
        }
        if (const LineRow* same = m_lines.byName(line.name)) {
            // The line stands in the target under its name: it is that line.
            ++counts.present;
            if (same->lineId != line.lineId)
                m_summary.note(counts,
                               QStringLiteral("映射 %1：线路“%2”在数据库中的编号是“%3”，其设备归入“%3”")
                                   .arg(where, line.name, same->lineId));
            m_lineMap.insert(line.lineId, same->lineId);
            continue;
        }
        LineRow stored = line;
        if (const LineRow* other = m_lines.byId(line.lineId)) {
            stored.lineId = m_lines.freshId();
            m_summary.note(counts,
                           QStringLiteral("映射 %1：数据库中编号“%2”是线路“%3”，“%4”改用新编号“%5”，其设备随之")
                               .arg(where, line.lineId, other->name, line.name, stored.lineId));
        }
        m_target.insertLine(stored);
        m_lines.add(stored);
        if (!m_lineMap.contains(line.lineId))
            m_lineMap.insert(line.lineId, stored.lineId);
        ++counts.taken;
    }
}

void JetImport::devices()
{
    const JetTable& table = ours(kDevices);
    Summary::Table& counts = m_summary.table(QStringLiteral("设备 %1").arg(table.name));
    const QStringList columns{QStringLiteral("produ_id"), QStringLiteral("line_id"), QStringLiteral("tow_name"),
                              QStringLiteral("ABC")};
    // Compared with the register as it stood before: a device the source
    // holds twice is copied twice, as it stands.
    const DeviceBook before(m_target.devices());
    JetFile::Cursor cursor(m_file, table, positions(table, columns));
    QVariantList values;
    while (cursor.next(values)) {
        ++counts.read;
        DeviceRow device{textOf(values[0]), textOf(values[1]), textOf(values[2]), textOf(values[3])};
        // A line the source does not hold keeps its id, as the window shows it.
        device.lineId = m_lineMap.value(device.lineId, device.lineId);
        const QString where = rowPlace(table, cursor.rowNumber())
            + (device.product.isNull() ? QString() : QStringLiteral("（产品编号 %1）").arg(device.product));
        if (const QString why =
                tooLong(m_target, kDevices, columns, {device.product, device.lineId, device.tower, device.phase});
            !why.isEmpty()) {
            m_summary.refuse(counts, where, why);
            continue;
        }
        const QList<DeviceRow> registered = before.rowsOf(device.product);
        if (registered.isEmpty()) {
            m_target.insertDevice(device);
            ++counts.taken;
            continue;
        }
        bool same = false;
        for (const DeviceRow& r : registered)
            same = same || r.samePlace(device);
        if (same) {
            ++counts.present;
            continue;
        }
        m_summary.conflict(counts, where,
                           QStringLiteral("数据库中登记在 %1，源中为 %2；保留数据库中的登记")
                               .arg(placeText(registered.first(), m_lines), placeText(device, m_lines)));
    }
}

void JetImport::customer()
{
    const JetTable& table = ours(kCustomer);
    Summary::Table& counts = m_summary.table(QStringLiteral("客户信息 %1").arg(table.name));
    const QStringList columns{QStringLiteral("cust_name"), QStringLiteral("add"), QStringLiteral("tel_num")};
    const QList<CustomerRow> before = m_target.customers();
    JetFile::Cursor cursor(m_file, table, positions(table, columns));
    QVariantList values;
    while (cursor.next(values)) {
        ++counts.read;
        const CustomerRow row{textOf(values[0]), textOf(values[1]), textOf(values[2])};
        const QString where = rowPlace(table, cursor.rowNumber());
        if (const QString why = tooLong(m_target, kCustomer, columns, {row.name, row.address, row.phone});
            !why.isEmpty()) {
            m_summary.refuse(counts, where, why);
        } else if (before.isEmpty()) {
            m_target.insertCustomer(row);
            ++counts.taken;
        } else if (before.contains(row)) {
            ++counts.present;
        } else {
            // The window shows the first customer record: one desk's record
            // never replaces another's.
            m_summary.refuse(counts, where,
                             QStringLiteral("数据库已有客户信息（“%1”），不导入").arg(before.first().name));
        }
    }
}

void JetImport::readings(const JetTable& table)
{
    Summary::Table& counts = m_summary.table(QStringLiteral("放电记录 %1").arg(table.name));
    const int key = table.keyColumn();
    QList<int> at = positions(table, readingColumns());
    if (key >= 0)
        at << key;
    const int productSize = m_target.textSize(QStringLiteral("tab_charge"), QStringLiteral("produ_id"));
    const int batterySize = m_target.textSize(QStringLiteral("tab_charge"), QStringLiteral("bett_con"));

    const qint64 lastKey = m_target.lastReadingKey();
    ReadingWriter writer(m_target, lastKey > 0, lastKey);
    JetFile::Cursor cursor(m_file, table, at);
    // Texts and stamps stay UTF-8 bytes from the file to the database; a
    // QString is made only for a row that is refused.
    Reading r;
    while (const JetValue* values = cursor.nextRow()) {
        ++counts.read;
        if (m_progress && counts.read % kProgressRows == 0)
            m_progress(QStringLiteral("放电记录：已读 %1 / %2 行").arg(counts.read).arg(table.rows));
        auto where = [&]() {
            return key >= 0 ? QStringLiteral("%1 %2=%3").arg(table.name, table.columns[key].name, textOf(values[4]))
                            : rowPlace(table, cursor.rowNumber());
        };
        r.product = bytesOf(values[0]);
        if (r.product.isEmpty()) {
            m_summary.refuse(counts, where(), QStringLiteral("没有产品编号"));
            continue;
        }
        const JetValue& when = values[3];
        std::optional<storage::StampFields> moment;
        if (when.kind == JetValue::Kind::Moment) {
            moment = jetStamp(when.real);
        } else if (when.kind != JetValue::Kind::Null) {
            const QDateTime parsed = storage::parseStamp(textOf(when).trimmed());
            if (parsed.isValid())
                moment = storage::stampFieldsAt(parsed.toSecsSinceEpoch());
        }
        if (when.kind == JetValue::Kind::Null) {
            m_summary.refuse(counts, where(), QStringLiteral("没有采集时间"));
            continue;
        }
        if (!moment) {
            m_summary.refuse(counts, where(),
                             when.kind == JetValue::Kind::Moment
                                 ? QStringLiteral("采集时间无效（存储的数值 %1 不在 1 至 9999 年之间）").arg(when.real)
                                 : QStringLiteral("采集时间“%1”无效").arg(textOf(when)));
            continue;
        }
        r.stamp.resize(storage::kStampTextLength);
        storage::writeStampText(*moment, r.stamp.data());
        const JetValue& count = values[1];
        r.count.reset();
        if (count.kind == JetValue::Kind::Whole) {
            r.count = count.whole;
        } else if (count.kind != JetValue::Kind::Null) {
            bool whole = false;
            const QString countText = textOf(count).trimmed();
            const qlonglong number = countText.toLongLong(&whole);
            if (whole)
                r.count = number;
            else {
                m_summary.refuse(counts, where(), QStringLiteral("放电次数“%1”不是整数").arg(countText));
                continue;
            }
        }
        if (r.count && (*r.count < std::numeric_limits<qint32>::min() || *r.count > std::numeric_limits<qint32>::max())) {
            m_summary.refuse(counts, where(), QStringLiteral("放电次数“%1”不是整数").arg(*r.count));
            continue;
        }
        r.battery = bytesOf(values[2]);
        if (const qsizetype length = characters(r.product); productSize > 0 && length > productSize) {
            m_summary.refuse(counts, where(),
                             QStringLiteral("produ_id 长 %1 个字符，超过数据库中的 %2 个").arg(length).arg(productSize));
            continue;
        }
        if (const qsizetype length = characters(r.battery); batterySize > 0 && length > batterySize) {
            m_summary.refuse(counts, where(),
                             QStringLiteral("bett_con 长 %1 个字符，超过数据库中的 %2 个").arg(length).arg(batterySize));
            continue;
        }
        writer.add(r);
    }
    if (m_progress && writer.buildsIndexes() && counts.read >= kProgressRows)
        m_progress(QStringLiteral("放电记录：已读 %1 行，正在建立索引").arg(counts.read));
    writer.finish();
    counts.taken += writer.taken();
    counts.present += writer.present();
}

}  // namespace

const JetTable& readingsTable(const JetFile& file, const QString& named)
{
    QStringList missingTables;
    for (const OurTable& t : ourTables()) {
        const JetTable* table = file.table(t.name);
        if (!table) {
            missingTables << t.name;
            continue;
        }
        if (const QStringList missing = lacking(*table, t.columns); !missing.isEmpty())
            throw cli::EExitError(ExitSource,
                                  QStringLiteral("%1：表 %2 缺少列 %3，不是旧系统的数据库")
                                      .arg(fileName(file), table->name, listed(missing)));
    }
    if (!missingTables.isEmpty())
        throw cli::EExitError(
            ExitSource, QStringLiteral("%1：缺少表 %2，不是旧系统的数据库").arg(fileName(file), listed(missingTables)));

    QStringList others;
    QList<const JetTable*> candidates;
    for (const JetTable& t : file.tables()) {
        if (isOurs(t.name))
            continue;
        others << t.name;
        if (lacking(t, readingColumns()).isEmpty())
            candidates << &t;
    }
    const QString columns = readingColumns().join(QStringLiteral("、"));
    if (!named.isEmpty()) {
        const JetTable* table = file.table(named);
        if (!table || isOurs(table->name))
            throw cli::EExitError(ExitChoice,
                                  QStringLiteral("%1：没有名为 %2 的放电记录表（其他表：%3）")
                                      .arg(fileName(file), named, listed(others)));
        if (const QStringList missing = lacking(*table, readingColumns()); !missing.isEmpty())
            throw cli::EExitError(
                ExitChoice,
                QStringLiteral("%1：表 %2 缺少放电记录的列 %3").arg(fileName(file), table->name, listed(missing)));
        return *table;
    }
    if (candidates.size() == 1)
        return *candidates.first();
    if (candidates.isEmpty())
        throw cli::EExitError(
            ExitSource,
            QStringLiteral("%1：没有含 %2 列的放电记录表（其他表：%3）").arg(fileName(file), columns, listed(others)));
    QStringList names;
    for (const JetTable* t : candidates)
        names << t->name;
    throw cli::EExitError(ExitChoice,
                          QStringLiteral("%1：有 %2 个表含放电记录的列：%3；请用 --readings-table 指定其一")
                              .arg(fileName(file))
                              .arg(names.size())
                              .arg(listed(names)));
}

void importJet(JetFile& file, Target& target, const JetOptions& options, Summary& summary, const Progress& progress)
{
    const JetTable& readings = readingsTable(file, options.readingsTable);
    JetImport run(file, target, summary, progress);
    run.lines();
    run.devices();
    run.customer();
    run.readings(readings);

    QStringList left;
    for (const JetTable& t : file.tables())
        if (!isOurs(t.name) && &t != &readings)
            left << t.name;
    if (!left.isEmpty())
        summary.note(QStringLiteral("未导入的表：%1").arg(listed(left)));
}

}  // namespace importer
