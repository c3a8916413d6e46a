/*
 * Copies an old desk's lines, devices, customer record and readings from a Jet file into a Target,
 * and counts in a Summary what became of the rows. readingsTable() has to run first: it throws
 * unless the fixed tables and their columns are there, and importJet() relies on that without
 * asking again. lines() runs before devices() because it fills the map by which devices()
 * translates line ids. Each pass reads its cursor to the end before the next one opens, as the
 * file allows one at a time. A row that does not fit is refused with a reason and the run goes on,
 * while a JetError from the cursor ends it.
 */
#include "JetImport.h"

#include "Books.h"
#include "ImportError.h"
#include "ReadingCheck.h"
#include "ShownValue.h"

#include <QFileInfo>

namespace importer {

namespace {

const QString kLines = QStringLiteral("tab_line_info");
const QString kDevices = QStringLiteral("tab_id_name");
const QString kCustomer = QStringLiteral("tab_cust_info");

// A table the source must have, with the columns it must have; further columns do no harm.
struct OurTable {
    QString name;
    QStringList columns;
};

// Serves two ends: readingsTable() demands these tables, and isOurs() keeps them from being taken
// for readings or listed as left out.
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

// An empty result is what positions() needs: a missing column would otherwise go into a cursor's
// request as -1.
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
    QStringList shown;
    for (const QString& name : names)
        shown << storage::shownValue(name);
    return shown.isEmpty() ? Tr::tr("none") : shown.join(Tr::tr(", "));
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
    // `values` must stand in the order of `columns`. A size of 0 or less sets no bound, and only
    // the first text over its bound is named. A null result means that all fit.
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const int size = target.textSize(table, columns[i]);
        if (size > 0 && values[i].size() > size)
            return Tr::tr("%1 is %2 characters long, more than the %3 of the database")
                .arg(columns[i])
                .arg(values[i].size())
                .arg(size);
    }
    return QString();
}

// Progress is shown after every so many readings, and for the index build
// only where it was shown before.
constexpr qint64 kProgressRows = 20000;

// One run of the import. It keeps references, so the file, the target, the summary and the
// progress function must outlive it. m_lines starts with the target's lines, and lines() adds each
// one it inserts, so devices() can name both old and new lines in its messages.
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
    // Follows the pointer without a test, which holds only because readingsTable() has already
    // thrown for a missing table.
    const JetTable& ours(const QString& name) const { return *m_file.table(name); }
    QString rowPlace(const JetTable& table, qint64 row) const
    {
        return Tr::tr("%1 row %2").arg(storage::shownValue(table.name)).arg(row);
    }

    JetFile& m_file;
    Target& m_target;
    Summary& m_summary;
    const Progress& m_progress;
    LineBook m_lines;
    QHash<QString, QString> m_lineMap;  // source line_id -> target line_id
};

// Works in two passes: the first reads all rows and reserves their ids, the second decides on each
// row. In a single pass, row 1 could be given a fresh id that row 5 then brings as its own.
void JetImport::lines()
{
    const JetTable& table = ours(kLines);
    Summary::Table& counts = m_summary.table(Tr::tr("lines %1").arg(table.name));
    const QStringList columns{QStringLiteral("line_id"), QStringLiteral("line_name")};

    // Every id the source brings is kept from being handed out as a new one.
    struct SourceLine {
        LineRow line;
        QString tooLong;  // why the row cannot be read whole; null when it can
    };
    QList<SourceLine> source;
    {
        JetFile::Cursor cursor(m_file, table, positions(table, columns));
        while (const JetValue* values = cursor.next()) {
            // The values last only until the next call of next(), so the texts and the reason for
            // a refusal are taken here and not in the second pass.
            source << SourceLine{LineRow{values[0].text(), values[1].text()}, tooLongValue(values, columns)};
            m_lines.reserve(source.last().line.lineId);
        }
    }
    for (qsizetype i = 0; i < source.size(); ++i) {
        const LineRow& line = source[i].line;
        ++counts.read;
        const QString where =
            rowPlace(table, i + 1) + Tr::tr(" (line id \"%1\")").arg(storage::shownValue(line.lineId));
        if (!source[i].tooLong.isNull()) {
            m_summary.refuse(counts, rowPlace(table, i + 1), source[i].tooLong);
            continue;
        }
        if (line.lineId.isEmpty()) {
            m_summary.refuse(counts, rowPlace(table, i + 1), Tr::tr("no line id"));
            continue;
        }
        // The source's own id is measured here, before it may be exchanged for a fresh one further
        // down.
        if (const QString why = tooLong(m_target, kLines, columns, {line.lineId, line.name}); !why.isEmpty()) {
            m_summary.refuse(counts, where, why);
            continue;
        }
        // The name is asked before the id, so a name decides which line it is. If the source has
        // id 3 for a line that the target holds under id 7, nothing is inserted and 3 is mapped to
        // 7.
        if (const LineRow* same = m_lines.byName(line.name)) {
            // The line stands in the target under its name: it is that line.
            ++counts.present;
            if (same->lineId != line.lineId)
                m_summary.note(
                    counts,
                    Tr::tr("mapped %1: the line \"%2\" has the id \"%3\" in the database; its devices go to \"%3\"")
                        .arg(where, storage::shownValue(line.name), same->lineId));
            m_lineMap.insert(line.lineId, same->lineId);
            continue;
        }
        LineRow stored = line;
        // The name is new but its id belongs to another line. If the target's id 3 is a different
        // line and freshId() gives 8, the row is stored under 8 and the map takes 3 to 8, so that
        // its devices do not land on the other line.
        if (const LineRow* other = m_lines.byId(line.lineId)) {
            stored.lineId = m_lines.freshId();
            m_summary.note(counts,
                           Tr::tr("mapped %1: the id \"%2\" is the line \"%3\" in the database; \"%4\" takes the new "
                                  "id \"%5\", and its devices follow it")
                               .arg(where, storage::shownValue(line.lineId), other->name,
                                    storage::shownValue(line.name), stored.lineId));
        }
        m_target.insertLine(stored);
        // Keeps the book in step with the target, so that later rows of the source are compared
        // with this line too.
        m_lines.add(stored);
        // Where several source rows share an id, an entry already made for it stays.
        if (!m_lineMap.contains(line.lineId))
            m_lineMap.insert(line.lineId, stored.lineId);
        ++counts.taken;
    }
}

// Needs the map that lines() fills. Each device is judged against the registrations read from the
// target before the first insert of this pass.
void JetImport::devices()
{
    const JetTable& table = ours(kDevices);
    Summary::Table& counts = m_summary.table(Tr::tr("devices %1").arg(table.name));
    const QStringList columns{QStringLiteral("produ_id"), QStringLiteral("line_id"), QStringLiteral("tow_name"),
                              QStringLiteral("ABC")};
    const DeviceBook before(m_target.devices());
    JetFile::Cursor cursor(m_file, table, positions(table, columns));
    while (const JetValue* values = cursor.next()) {
        ++counts.read;
        DeviceRow device{values[0].text(), values[1].text(), values[2].text(), values[3].text()};
        // A line the source does not hold keeps its id, as the window shows it.
        device.lineId = m_lineMap.value(device.lineId, device.lineId);
        const QString where = rowPlace(table, cursor.rowNumber())
            + (device.product.isNull() ? QString()
                                       : Tr::tr(" (product number %1)").arg(storage::shownValue(device.product)));
        // This test has to come first: a value that arrived as TooLong gives a null text, which
        // the length check after it would let through.
        QString why = tooLongValue(values, columns);
        if (why.isNull())
            why = tooLong(m_target, kDevices, columns, {device.product, device.lineId, device.tower, device.phase});
        if (!why.isEmpty()) {
            m_summary.refuse(counts, where, why);
            continue;
        }
        const Placement placed = before.place(device);
        // Only a New device is written. One found Elsewhere is reported with both places and
        // changes nothing in the target.
        switch (placed.kind) {
        case Placement::New:
            m_target.insertDevice(device);
            ++counts.taken;
            break;
        case Placement::Present: ++counts.present; break;
        case Placement::Elsewhere:
            m_summary.conflict(
                counts, where,
                Tr::tr("registered at %1 in the database, at %2 in the source; the database's entry is kept")
                    .arg(placeText(placed.registered, m_lines), placeText(device, m_lines)));
            break;
        }
    }
}

// Whether the target has a customer record is settled once, before the first insert. A source with
// several records therefore brings them all into an empty target, as the first one inserted does
// not block the second.
void JetImport::customer()
{
    const JetTable& table = ours(kCustomer);
    Summary::Table& counts = m_summary.table(Tr::tr("customer record %1").arg(table.name));
    const QStringList columns{QStringLiteral("cust_name"), QStringLiteral("add"), QStringLiteral("tel_num")};
    const QList<CustomerRow> before = m_target.customers();
    JetFile::Cursor cursor(m_file, table, positions(table, columns));
    while (const JetValue* values = cursor.next()) {
        ++counts.read;
        const CustomerRow row{values[0].text(), values[1].text(), values[2].text()};
        const QString where = rowPlace(table, cursor.rowNumber());
        QString why = tooLongValue(values, columns);
        if (why.isNull())
            why = tooLong(m_target, kCustomer, columns, {row.name, row.address, row.phone});
        if (!why.isEmpty()) {
            m_summary.refuse(counts, where, why);
        } else if (before.isEmpty()) {
            m_target.insertCustomer(row);
            ++counts.taken;
        } else if (before.contains(row)) {
            ++counts.present;
        } else {
            // The window shows the first customer record: one desk's record
            // never replaces another's.
            m_summary.refuse(
                counts, where,
                Tr::tr("the database has a customer record already (\"%1\"); not imported").arg(before.first().name));
        }
    }
}

// Streams the readings row by row from the cursor through checkReading() to the writer, so the
// table is never held whole by this method.
void JetImport::readings(const JetTable& table)
{
    Summary::Table& counts = m_summary.table(Tr::tr("readings %1").arg(storage::shownValue(table.name)));
    const int key = table.keyColumn();
    QList<int> at = positions(table, readingColumns());
    // The key goes behind the reading columns, so checkReading() finds its values at the positions
    // it expects and the key stands at index readingColumns().size(). It is used only to name a
    // refused row.
    if (key >= 0)
        at << key;
    const ReadingSizes sizes{m_target.textSize(QStringLiteral("tab_charge"), QStringLiteral("produ_id")),
                             m_target.textSize(QStringLiteral("tab_charge"), QStringLiteral("bett_con"))};

    // Read before the writer exists, so that it tells of the target as it was before this import's
    // readings.
    const qint64 lastKey = m_target.lastReadingKey();
    ReadingWriter writer(m_target, lastKey > 0, lastKey);
    JetFile::Cursor cursor(m_file, table, at);
    // One object serves all rows: checkReading() fills it anew on each turn, so the writer must be
    // done with it when add() returns.
    Reading reading;
    // Each row read, checked, and stored or refused.
    while (const JetValue* values = cursor.next()) {
        ++counts.read;
        // Reports at rows 20,000, 40,000 and so on; a table of 19,999 rows shows nothing. The
        // progress function may be empty, hence the test before each call.
        if (m_progress && counts.read % kProgressRows == 0)
            m_progress(Tr::tr("readings: %1 of %2 rows read").arg(counts.read).arg(table.rows));
        // A null text means the reading is good. A refused row is named by its autonumber where
        // the table has one, since that can be looked up in the source, and otherwise by its
        // position.
        if (const QString why = checkReading(values, sizes, reading); !why.isNull()) {
            m_summary.refuse(counts,
                             key >= 0
                                 ? QStringLiteral("%1 %2=%3")
                                       .arg(storage::shownValue(table.name), storage::shownValue(table.columns[key].name),
                                            storage::shownValue(values[readingColumns().size()].text()))
                                 : rowPlace(table, cursor.rowNumber()),
                             why);
            continue;
        }
        writer.add(reading);
    }
    if (m_progress && writer.buildsIndexes() && counts.read >= kProgressRows)
        m_progress(Tr::tr("readings: %1 rows read, building the indexes").arg(counts.read));
    // finish() comes before the counts are added: if it throws, no reading is counted as taken or
    // present.
    writer.finish();
    counts.taken += writer.taken();
    counts.present += writer.present();
}

}  // namespace

// Checks the fixed tables, then settles which other table holds the readings. ExitSource means the
// file itself does not fit; ExitChoice means that naming another table may help. The result refers
// to an element of the file's own list, as the cursor and importJet() need, and lives as long as
// `file`.
const JetTable& readingsTable(const JetFile& file, const QString& named)
{
    // Missing tables are collected so that one message names them all, whereas a table that lacks
    // columns ends the check at once.
    QStringList missingTables;
    for (const OurTable& t : ourTables()) {
        const JetTable* table = file.table(t.name);
        if (!table) {
            missingTables << t.name;
            continue;
        }
        if (const QStringList missing = lacking(*table, t.columns); !missing.isEmpty())
            throw cli::EExitError(ExitSource,
                                  Tr::tr("%1: the table %2 lacks the columns %3; not the old desk's database")
                                      .arg(fileName(file), storage::shownValue(table->name), listed(missing)));
    }
    if (!missingTables.isEmpty())
        throw cli::EExitError(ExitSource,
                              Tr::tr("%1: the tables %2 are missing; not the old desk's database")
                                  .arg(fileName(file), listed(missingTables)));

    QStringList others;
    QList<const JetTable*> candidates;
    for (const JetTable& t : file.tables()) {
        if (isOurs(t.name))
            continue;
        // `others` holds every table that is not one of the fixed ones, for the messages;
        // `candidates` holds only those with all the reading columns.
        others << t.name;
        if (lacking(t, readingColumns()).isEmpty())
            candidates << &t;
    }
    const QString columns = readingColumns().join(Tr::tr(", "));
    if (!named.isEmpty()) {
        // The name is matched without regard to case. A fixed table is turned down here even
        // though it exists.
        const JetTable* table = file.table(named);
        if (!table || isOurs(table->name))
            throw cli::EExitError(ExitChoice,
                                  Tr::tr("%1: no readings table named %2 (other tables: %3)")
                                      .arg(fileName(file), storage::shownValue(named), listed(others)));
        if (const QStringList missing = lacking(*table, readingColumns()); !missing.isEmpty())
            throw cli::EExitError(ExitChoice,
                                  Tr::tr("%1: the table %2 lacks the readings columns %3")
                                      .arg(fileName(file), storage::shownValue(table->name), listed(missing)));
        return *table;
    }
    // Without a name, a single candidate is taken unasked. None at all is the file's failing,
    // while two or more leave the choice to the user and are listed by name.
    if (candidates.size() == 1)
        return *candidates.first();
    if (candidates.isEmpty())
        throw cli::EExitError(ExitSource,
                              Tr::tr("%1: no readings table with the columns %2 (other tables: %3)")
                                  .arg(fileName(file), columns, listed(others)));
    QStringList names;
    for (const JetTable* t : candidates)
        names << t->name;
    throw cli::EExitError(ExitChoice,
                          Tr::tr("%1: %2 tables hold the readings columns: %3; name one with --readings-table")
                              .arg(fileName(file))
                              .arg(names.size())
                              .arg(listed(names)));
}

// `readings` must be the reference that readingsTable() gave for this same file: the tables left
// out are told apart by address, so a copy would have the imported table listed as not imported.
void importJet(JetFile& file, const JetTable& readings, Target& target, Summary& summary, const Progress& progress)
{
    JetImport run(file, target, summary, progress);
    run.lines();
    run.devices();
    run.customer();
    run.readings(readings);

    // Tables that were neither fixed nor chosen are named in the summary, so that a second
    // readings table does not go unnoticed.
    QStringList left;
    for (const JetTable& t : file.tables())
        if (!isOurs(t.name) && &t != &readings)
            left << t.name;
    if (!left.isEmpty())
        summary.note(Tr::tr("tables not imported: %1").arg(listed(left)));
}

}  // namespace importer
