#include "RegisterImport.h"

#include "Books.h"
#include "ImportError.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <cmath>

namespace importer {

namespace {

enum Role { Product, Line, Tower, Phase, kRoles };

// The titles registers use for each column, the preferred first: where a
// sheet has two of them (设备编号 and 出厂编号), the earlier one is taken.
const QList<QStringList>& synonyms()
{
    static const QList<QStringList> titles{
        {QStringLiteral("产品编号"), QStringLiteral("设备编号"), QStringLiteral("出厂编号"), QStringLiteral("编号"),
         QStringLiteral("设备id")},
        {QStringLiteral("线路"), QStringLiteral("线路名称"), QStringLiteral("所属线路")},
        {QStringLiteral("杆塔"), QStringLiteral("杆塔号"), QStringLiteral("杆号"), QStringLiteral("塔号"),
         QStringLiteral("杆塔编号")},
        {QStringLiteral("相"), QStringLiteral("相别"), QStringLiteral("相序"), QStringLiteral("相位")},
    };
    return titles;
}

const QStringList& roleNames()
{
    static const QStringList names{QStringLiteral("产品编号"), QStringLiteral("线路"), QStringLiteral("杆塔"),
                                   QStringLiteral("相")};
    return names;
}

// A title as compared: without any white space ("产品 编号", a line break in
// a wrapped title cell), Latin letters in lower case.
QString titleKey(const QVariant& cell)
{
    if (cell.metaType().id() != QMetaType::QString)
        return QString();
    QString key;
    for (const QChar c : cell.toString())
        if (!c.isSpace())
            key += c;
    return key.toLower();
}

struct Found {
    int column[kRoles] = {-1, -1, -1, -1};
    int rank[kRoles] = {0, 0, 0, 0};
    int roles() const
    {
        int n = 0;
        for (int c : column)
            n += c >= 0 ? 1 : 0;
        return n;
    }
};

Found rolesOf(const sheet::Row& row)
{
    Found found;
    for (qsizetype c = 0; c < row.cells.size(); ++c) {
        const QString key = titleKey(row.cells[c]);
        if (key.isEmpty())
            continue;
        for (int role = 0; role < kRoles; ++role) {
            const int rank = int(synonyms()[role].indexOf(key));
            if (rank >= 0 && (found.column[role] < 0 || rank < found.rank[role])) {
                found.column[role] = int(c);
                found.rank[role] = rank;
            }
        }
    }
    return found;
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

bool isCsv(const QString& path)
{
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}

QString rowPlace(const QString& path, const sheet::Sheet& sheet, int rowNumber)
{
    if (isCsv(path))
        return QStringLiteral("第%1行").arg(rowNumber);
    return QStringLiteral("工作表“%1”第%2行").arg(sheet.name).arg(rowNumber);
}

QString columnLetters(int column)
{
    QString letters;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

// A row of the register as read, before it meets the target.
struct Entry {
    int rowNumber = 0;
    QString product;
    QString lineName;
    QString tower;
    QString phase;
    QString refusal;  // why the row cannot be taken on its own; null when it can

    bool samePlace(const Entry& other) const
    {
        return lineName == other.lineName && tower == other.tower && phase == other.phase;
    }
};

}  // namespace

QString phaseOf(const QString& text)
{
    QString t = text.trimmed();
    if (t.endsWith(u'相'))
        t.chop(1);
    t = t.trimmed().toUpper();
    if (t == QLatin1String("A") || t == QStringLiteral("黄"))
        return QStringLiteral("A");
    if (t == QLatin1String("B") || t == QStringLiteral("绿"))
        return QStringLiteral("B");
    if (t == QLatin1String("C") || t == QStringLiteral("红"))
        return QStringLiteral("C");
    return QString();
}

QString registerText(const QVariant& cell)
{
    if (cell.metaType().id() != QMetaType::QString)
        return textOf(cell);
    const QString text = cell.toString().trimmed();
    if (text.isEmpty())
        return QString();
    // A number that went through a program which wrote it with its decimals.
    static const QRegularExpression wholeDecimal(QStringLiteral("^(\\d+)\\.0+$"));
    const QRegularExpressionMatch m = wholeDecimal.match(text);
    return m.hasMatch() ? m.captured(1) : text;
}

RegisterHeader findHeader(const QString& path, const QList<sheet::Sheet>& sheets, const QString& sheetName)
{
    QList<int> order;
    if (!sheetName.isEmpty()) {
        QStringList names;
        for (qsizetype s = 0; s < sheets.size(); ++s) {
            names << sheets[s].name;
            if (sheets[s].name == sheetName)
                order << int(s);
        }
        if (order.isEmpty())
            throw cli::EExitError(ExitChoice,
                                  QStringLiteral("%1：没有名为“%2”的工作表（工作表：%3）")
                                      .arg(fileName(path), sheetName, names.join(QStringLiteral("、"))));
    } else {
        for (qsizetype s = 0; s < sheets.size(); ++s)
            order << int(s);
    }

    // The nearest miss, to say what the header lacks.
    int bestRoles = 0;
    QString bestPlace;
    QStringList bestMissing;
    for (int s : order) {
        const sheet::Sheet& sh = sheets[s];
        for (qsizetype r = 0; r < sh.rows.size(); ++r) {
            const Found found = rolesOf(sh.rows[r]);
            if (found.roles() == kRoles) {
                RegisterHeader header;
                header.sheet = s;
                header.row = r;
                header.product = found.column[Product];
                header.line = found.column[Line];
                header.tower = found.column[Tower];
                header.phase = found.column[Phase];
                return header;
            }
            if (found.roles() > bestRoles) {
                bestRoles = found.roles();
                bestPlace = rowPlace(path, sh, sh.rows[r].number);
                bestMissing.clear();
                for (int role = 0; role < kRoles; ++role)
                    if (found.column[role] < 0)
                        bestMissing << roleNames()[role];
            }
        }
    }
    QString why = QStringLiteral("%1：找不到表头（需要 产品编号、线路、杆塔、相 四列的标题）").arg(fileName(path));
    if (bestRoles > 0)
        why += QStringLiteral("；最接近的是%1，缺少 %2").arg(bestPlace, bestMissing.join(QStringLiteral("、")));
    throw cli::EExitError(ExitSource, why);
}

void importRegister(const QString& path, const QList<sheet::Sheet>& sheets, const RegisterHeader& header,
                    Target& target, const RegisterOptions& options, Summary& summary)
{
    const sheet::Sheet& sh = sheets[header.sheet];
    Summary::Table& counts =
        summary.table(isCsv(path) ? QStringLiteral("设备 %1").arg(fileName(path))
                                  : QStringLiteral("设备 %1 工作表“%2”").arg(fileName(path), sh.name));
    const sheet::Row& titles = sh.rows[header.row];
    const int columns[kRoles] = {header.product, header.line, header.tower, header.phase};
    QStringList used;
    for (int role = 0; role < kRoles; ++role)
        used << QStringLiteral("%1=%2列“%3”")
                    .arg(roleNames()[role], columnLetters(columns[role]),
                         titles.cells.value(columns[role]).toString().trimmed());
    summary.note(
        counts, QStringLiteral("表头在%1：%2").arg(rowPlace(path, sh, titles.number), used.join(QStringLiteral("，"))));

    const int productSize = target.textSize(QStringLiteral("tab_id_name"), QStringLiteral("produ_id"));
    const int towerSize = target.textSize(QStringLiteral("tab_id_name"), QStringLiteral("tow_name"));
    const int nameSize = target.textSize(QStringLiteral("tab_line_info"), QStringLiteral("line_name"));
    auto tooLong = [](const QString& value, int size) { return size > 0 && value.size() > size; };

    // First every row on its own, then the rows of one product number
    // together: a product number at two places in the source is refused
    // whole, so that neither row silently wins.
    QList<Entry> entries;
    QHash<QString, QList<qsizetype>> byProduct;
    for (qsizetype r = header.row + 1; r < sh.rows.size(); ++r) {
        const sheet::Row& row = sh.rows[r];
        Entry e;
        e.rowNumber = row.number;
        e.product = registerText(row.cells.value(header.product));
        e.lineName = registerText(row.cells.value(header.line));
        e.tower = registerText(row.cells.value(header.tower));
        const QString phaseText = registerText(row.cells.value(header.phase));
        if (e.product.isNull() && e.lineName.isNull() && e.tower.isNull() && phaseText.isNull())
            continue;  // a row with nothing of ours in it (a numbered template row)
        ++counts.read;
        e.phase = phaseOf(phaseText);
        if (e.product.isNull())
            e.refusal = QStringLiteral("没有产品编号");
        else if (e.phase.isNull())
            e.refusal = phaseText.isNull()
                ? QStringLiteral("没有相别")
                : QStringLiteral("相别“%1”无效（应为 A、B、C 或 黄、绿、红）").arg(phaseText);
        else if (tooLong(e.product, productSize))
            e.refusal = QStringLiteral("产品编号超过 %1 个字符").arg(productSize);
        else if (tooLong(e.tower, towerSize))
            e.refusal = QStringLiteral("杆塔超过 %1 个字符").arg(towerSize);
        else if (tooLong(e.lineName, nameSize))
            e.refusal = QStringLiteral("线路名称超过 %1 个字符").arg(nameSize);
        else
            byProduct[e.product] << entries.size();
        entries << e;
    }

    LineBook lines(target.lines());
    const DeviceBook before(target.devices());
    auto lineIdFor = [&](const QString& name, bool create) -> QString {
        if (name.isNull())
            return QString();
        if (const LineRow* line = lines.byName(name))
            return line->lineId;
        if (!create)
            return QString();
        const LineRow added{lines.freshId(), name};
        target.insertLine(added);
        lines.add(added);
        summary.note(counts, QStringLiteral("新线路“%1”：线路编号“%2”").arg(name, added.lineId));
        return added.lineId;
    };

    // In the rows' order, so that the summary lists them as the sheet has them.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const QString where = rowPlace(path, sh, e.rowNumber)
            + (e.product.isNull() ? QString() : QStringLiteral("（产品编号 %1）").arg(e.product));
        if (!e.refusal.isNull()) {
            summary.refuse(counts, where, e.refusal);
            continue;
        }
        const QList<qsizetype>& group = byProduct[e.product];
        if (group.size() > 1) {
            bool oneplace = true;
            QStringList rows;
            for (qsizetype other : group) {
                oneplace = oneplace && entries[other].samePlace(e);
                rows << QStringLiteral("第%1行").arg(entries[other].rowNumber);
            }
            if (!oneplace) {
                summary.refuse(
                    counts, where,
                    QStringLiteral("产品编号在表中出现多次且位置不同（%1），都不导入").arg(rows.join(u'、')));
                continue;
            }
            if (group.first() != i) {
                ++counts.present;  // the same row again
                continue;
            }
        }
        DeviceRow device{e.product, QString(), e.tower, e.phase};
        const QList<DeviceRow> registered = before.rowsOf(e.product);
        if (registered.isEmpty()) {
            device.lineId = lineIdFor(e.lineName, true);
            target.insertDevice(device);
            ++counts.taken;
            continue;
        }
        // A line not yet in the target cannot be where the device stands.
        device.lineId = lineIdFor(e.lineName, false);
        const bool lineKnown = e.lineName.isNull() || !device.lineId.isNull();
        bool same = false;
        for (const DeviceRow& r : registered)
            same = same || (lineKnown && r.samePlace(device));
        if (same) {
            ++counts.present;
            continue;
        }
        if (!options.update) {
            const QString shownPlace =
                lineKnown ? placeText(device, lines) : newPlaceText(e.lineName, e.tower, e.phase);
            summary.conflict(
                counts, where,
                QStringLiteral("数据库中登记在 %1，表中为 %2；保留数据库中的登记（--update 改为表中的位置）")
                    .arg(placeText(registered.first(), lines), shownPlace));
            continue;
        }
        device.lineId = lineIdFor(e.lineName, true);
        target.moveDevice(device);
        ++counts.taken;
        summary.note(counts,
                     QStringLiteral("更新 %1：从 %2 移到 %3")
                         .arg(where, placeText(registered.first(), lines), placeText(device, lines)));
    }
}

}  // namespace importer
