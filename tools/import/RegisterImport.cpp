#include "RegisterImport.h"

#include "Books.h"
#include "ImportError.h"
#include "ShownValue.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <vector>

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

QString rowPlace(const QString& path, const QString& sheetName, int rowNumber)
{
    if (isCsv(path))
        return Tr::tr("row %1").arg(rowNumber);
    return Tr::tr("sheet \"%1\" row %2").arg(storage::shownValue(sheetName)).arg(rowNumber);
}

// The header searched row by row as the sheets come: only the named sheet,
// or every sheet until one has it; the nearest miss kept to say what the
// header lacks.
class HeaderSearch {
public:
    HeaderSearch(const QString& path, const QString& sheetName) : m_path(path), m_sheetName(sheetName) { }

    void sheet(const QString& name)
    {
        m_names << name;
        m_rowIndex = -1;
        m_searching = !m_found && (m_sheetName.isEmpty() || name == m_sheetName);
        m_named = m_named || (!m_sheetName.isEmpty() && name == m_sheetName);
    }

    // Whether the row is the header; header() then says where its columns are.
    bool row(const sheet::Row& row)
    {
        ++m_rowIndex;
        if (!m_searching)
            return false;
        const Found found = rolesOf(row);
        if (found.roles() == kRoles) {
            m_header.sheet = int(m_names.size() - 1);
            m_header.row = m_rowIndex;
            m_header.product = found.column[Product];
            m_header.line = found.column[Line];
            m_header.tower = found.column[Tower];
            m_header.phase = found.column[Phase];
            m_found = true;
            m_searching = false;
            return true;
        }
        if (found.roles() > m_bestRoles) {
            m_bestRoles = found.roles();
            m_bestPlace = rowPlace(m_path, m_names.last(), row.number);
            m_bestMissing.clear();
            for (int role = 0; role < kRoles; ++role)
                if (found.column[role] < 0)
                    m_bestMissing << roleNames()[role];
        }
        return false;
    }

    const RegisterHeader& header() const { return m_header; }
    bool found() const { return m_found; }

    // After the last sheet, without a header.
    [[noreturn]] void fail() const
    {
        if (!m_sheetName.isEmpty() && !m_named) {
            QStringList names;
            for (const QString& name : m_names)
                names << storage::shownValue(name);
            throw cli::EExitError(
                ExitChoice,
                Tr::tr("%1: no sheet named \"%2\" (sheets: %3)")
                    .arg(fileName(m_path), storage::shownValue(m_sheetName), names.join(Tr::tr(", "))));
        }
        QString why =
            Tr::tr("%1: no header row found (it needs the titles of the four columns 产品编号, 线路, 杆塔, 相)")
                .arg(fileName(m_path));
        if (m_bestRoles > 0)
            why += Tr::tr("; the nearest is %1, lacking %2").arg(m_bestPlace, m_bestMissing.join(Tr::tr(", ")));
        throw cli::EExitError(ExitSource, why);
    }

private:
    QString m_path;
    QString m_sheetName;
    QStringList m_names;
    qsizetype m_rowIndex = -1;
    bool m_searching = false;
    bool m_named = false;
    bool m_found = false;
    RegisterHeader m_header;
    int m_bestRoles = 0;
    QString m_bestPlace;
    QStringList m_bestMissing;
};

// Keeps of the rows only the header and the entries below it.
class RegisterSink : public sheet::RowSink {
public:
    RegisterSink(const QString& path, const QString& sheetName, RegisterFile& file)
        : m_search(path, sheetName), m_file(file)
    { }

    void sheet(const QString& name) override
    {
        m_search.sheet(name);
        m_below = false;
        m_sheet = name;
    }

    void row(sheet::Row& row) override
    {
        if (!m_below) {
            if (!m_search.row(row))
                return;
            m_below = true;
            m_file.header = m_search.header();
            m_file.sheetName = m_sheet;
            m_file.titleRow = row.number;
            const RegisterHeader& h = m_file.header;
            for (int column : {h.product, h.line, h.tower, h.phase})
                m_file.titles << row.cells.value(column).toString().trimmed();
            return;
        }
        const RegisterHeader& h = m_file.header;
        RegisterEntry e;
        e.rowNumber = row.number;
        if (!row.refused.isNull()) {  // a cell too long: nothing of the row is taken
            e.kind = RegisterEntry::Kind::Refused;
            e.phase = row.refused;
            m_file.entries.push_back(std::move(e));
            return;
        }
        e.product = registerText(row.cells.value(h.product));
        e.lineName = registerText(row.cells.value(h.line));
        e.tower = registerText(row.cells.value(h.tower));
        const QString phaseText = registerText(row.cells.value(h.phase));
        if (e.product.isNull() && e.lineName.isNull() && e.tower.isNull() && phaseText.isNull())
            return;  // a row with nothing of ours in it (a numbered template row)
        // Line names and towers repeat down a register ("001号" on every
        // line): one copy of each.
        if (!e.lineName.isNull())
            e.lineName = *m_texts.insert(e.lineName);
        if (!e.tower.isNull())
            e.tower = *m_texts.insert(e.tower);
        e.phase = phaseOf(phaseText);
        if (e.phase.isNull() && !phaseText.isNull()) {
            e.kind = RegisterEntry::Kind::BadPhase;
            e.phase = phaseText;
        }
        m_file.entries.push_back(std::move(e));
    }

    const HeaderSearch& search() const { return m_search; }

private:
    HeaderSearch m_search;
    RegisterFile& m_file;
    bool m_below = false;  // in the header's sheet, below the header
    QString m_sheet;
    QSet<QString> m_texts;
};

// The defined lengths of the target's columns (0: none).
struct EntrySizes {
    int product = 0;
    int tower = 0;
    int lineName = 0;
};

// Why a row cannot be taken on its own; null when it can.
QString refusalOf(const RegisterEntry& e, const EntrySizes& sizes)
{
    auto tooLong = [](const QString& value, int size) { return size > 0 && value.size() > size; };
    if (e.kind == RegisterEntry::Kind::Refused)
        return e.phase;
    if (e.product.isNull())
        return Tr::tr("no product number");
    if (e.kind == RegisterEntry::Kind::BadPhase)
        return Tr::tr("invalid phase \"%1\" (it must be A, B, C or 黄, 绿, 红)").arg(storage::shownValue(e.phase));
    if (e.phase.isNull())
        return Tr::tr("no phase");
    if (tooLong(e.product, sizes.product))
        return Tr::tr("product number longer than %1 characters").arg(sizes.product);
    if (tooLong(e.tower, sizes.tower))
        return Tr::tr("tower longer than %1 characters").arg(sizes.tower);
    if (tooLong(e.lineName, sizes.lineName))
        return Tr::tr("line name longer than %1 characters").arg(sizes.lineName);
    return QString();
}

// What the check says of a row: taken, refused on its own, the same as an
// earlier row of its product number, or one of a product number written at
// two places.
enum class Verdict : qint8 { Take, Refused, Repeated, Scattered };

struct Checked {
    EntrySizes sizes;
    std::vector<Verdict> verdicts;  // one a row
    // The rows that can be taken on their own, by product number and then in
    // the rows' order; a row whose number stands more than once knows where
    // its group starts (-1: it stands once).
    std::vector<qint32> byProduct;
    std::vector<qint32> groupAt;
};

// First every row on its own, then the rows of one product number together:
// a product number at two places in the source is refused whole, so that
// neither row silently wins. A byte a row, for a register of a million rows.
Checked checkEntries(const std::deque<RegisterEntry>& entries, const EntrySizes& sizes)
{
    const auto samePlace = [](const RegisterEntry& a, const RegisterEntry& b) {
        return a.lineName == b.lineName && a.tower == b.tower && a.phase == b.phase;
    };
    Checked checked{sizes, std::vector<Verdict>(entries.size(), Verdict::Take), {}, {}};
    for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
        if (refusalOf(entries[i], sizes).isNull())
            checked.byProduct.push_back(qint32(i));
        else
            checked.verdicts[i] = Verdict::Refused;
    }
    std::vector<qint32>& byProduct = checked.byProduct;
    std::stable_sort(byProduct.begin(), byProduct.end(),
                     [&](qint32 a, qint32 b) { return entries[a].product < entries[b].product; });
    checked.groupAt.assign(entries.size(), -1);
    for (size_t k = 0; k < byProduct.size();) {
        size_t end = k + 1;
        while (end < byProduct.size() && entries[byProduct[end]].product == entries[byProduct[k]].product)
            ++end;
        if (end - k > 1) {
            bool oneplace = true;
            for (size_t m = k; m < end; ++m) {
                checked.groupAt[byProduct[m]] = qint32(k);
                oneplace = oneplace && samePlace(entries[byProduct[m]], entries[byProduct[k]]);
            }
            for (size_t m = k; m < end; ++m)
                checked.verdicts[byProduct[m]] =
                    !oneplace ? Verdict::Scattered : (m == k ? Verdict::Take : Verdict::Repeated);
        }
        k = end;
    }
    return checked;
}

// The refusal of a row whose product number stands at two places: the rows
// of the number.
QString scatteredText(const Checked& checked, const std::deque<RegisterEntry>& entries, qsizetype i)
{
    QStringList rows;
    const QString& product = entries[i].product;
    for (size_t k = size_t(checked.groupAt[i]); k < checked.byProduct.size() && entries[checked.byProduct[k]].product == product;
         ++k)
        rows << Tr::tr("row %1").arg(entries[checked.byProduct[k]].rowNumber);
    return Tr::tr(
               "the product number stands several times in the register with different places (%1); none is imported")
        .arg(rows.join(Tr::tr(", ")));
}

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
    HeaderSearch search(path, sheetName);
    for (const sheet::Sheet& sh : sheets) {
        search.sheet(sh.name);
        for (const sheet::Row& row : sh.rows)
            if (search.row(row))
                return search.header();
    }
    search.fail();
}

RegisterFile readRegister(const QString& path, const QString& sheetName)
{
    RegisterFile file;
    RegisterSink sink(path, sheetName, file);
    sheet::ReadStats stats;
    sheet::readRows(path, sink, stats);
    if (!sink.search().found())
        sink.search().fail();
    return file;
}

void importRegister(const QString& path, const RegisterFile& file, Target& target, const RegisterOptions& options,
                    Summary& summary)
{
    const RegisterHeader& header = file.header;
    Summary::Table& counts = summary.table(
        isCsv(path) ? Tr::tr("devices %1").arg(fileName(path))
                    : Tr::tr("devices %1 sheet \"%2\"").arg(fileName(path), storage::shownValue(file.sheetName)));
    const int columns[kRoles] = {header.product, header.line, header.tower, header.phase};
    QStringList used;
    for (int role = 0; role < kRoles; ++role)
        used << Tr::tr("%1 = column %2 \"%3\"")
                    .arg(roleNames()[role], sheet::columnName(columns[role]),
                         storage::shownValue(file.titles.value(role)));
    summary.note(counts,
                 Tr::tr("header in %1: %2")
                     .arg(rowPlace(path, file.sheetName, file.titleRow), used.join(Tr::tr(", ", "between clauses"))));

    const Checked checked = checkEntries(
        file.entries, EntrySizes{target.textSize(QStringLiteral("tab_id_name"), QStringLiteral("produ_id")),
                                 target.textSize(QStringLiteral("tab_id_name"), QStringLiteral("tow_name")),
                                 target.textSize(QStringLiteral("tab_line_info"), QStringLiteral("line_name"))});
    const std::deque<RegisterEntry>& entries = file.entries;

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
        summary.note(counts, Tr::tr("new line \"%1\": line id \"%2\"").arg(storage::shownValue(name), added.lineId));
        return added.lineId;
    };

    // In the rows' order, so that the summary lists them as the sheet has them.
    for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
        const RegisterEntry& e = entries[i];
        ++counts.read;
        const QString where = rowPlace(path, file.sheetName, e.rowNumber)
            + (e.product.isNull() ? QString() : Tr::tr(" (product number %1)").arg(storage::shownValue(e.product)));
        switch (checked.verdicts[i]) {
        case Verdict::Refused: summary.refuse(counts, where, refusalOf(e, checked.sizes)); continue;
        case Verdict::Scattered: summary.refuse(counts, where, scatteredText(checked, entries, i)); continue;
        case Verdict::Repeated: ++counts.present; continue;
        case Verdict::Take: break;
        }
        // A line not yet in the target cannot be where the device stands.
        DeviceRow device{e.product, lineIdFor(e.lineName, false), e.tower, e.phase};
        const bool lineKnown = e.lineName.isNull() || !device.lineId.isNull();
        const Placement placed = before.place(device, lineKnown);
        if (placed.kind == Placement::Present) {
            ++counts.present;
            continue;
        }
        if (placed.kind == Placement::Elsewhere && !options.update) {
            const QString shownPlace =
                lineKnown ? placeText(device, lines) : newPlaceText(e.lineName, e.tower, e.phase);
            summary.conflict(counts, where,
                             Tr::tr("registered at %1 in the database, at %2 in the register; the database's entry is "
                                    "kept (--update moves it to the register's place)")
                                 .arg(placeText(placed.registered, lines), shownPlace));
            continue;
        }
        device.lineId = lineIdFor(e.lineName, true);
        if (placed.kind == Placement::New) {
            target.insertDevice(device);
            ++counts.taken;
            continue;
        }
        target.moveDevice(device);
        ++counts.taken;
        summary.note(counts,
                     Tr::tr("updated %1: moved from %2 to %3")
                         .arg(where, placeText(placed.registered, lines), placeText(device, lines)));
    }
}

}  // namespace importer
