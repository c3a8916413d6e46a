/*
 * Gathers what an import did and turns it into lines of text. Callers fetch a table by its title,
 * raise the read, taken and present counts themselves, and hand refusals, conflicts and remarks to
 * the methods here. Tables come out in the order they were first asked for, each followed by its
 * details in the order they arrived.
 */
#include "Summary.h"

#include "ImportError.h"

namespace importer {

Summary::Table& Summary::table(const QString& title)
{
    for (Table& t : m_tables)
        if (t.title == title)
            return t;
    // Growing a deque at its end leaves references to its elements valid, so a caller may keep one
    // table while another is added.
    m_tables.emplace_back();
    m_tables.back().title = title;
    return m_tables.back();
}

void Summary::refuse(Table& table, const QString& where, const QString& why)
{
    ++table.refused;
    table.details << Tr::tr("refused %1: %2").arg(where, why);
}

void Summary::conflict(Table& table, const QString& where, const QString& why)
{
    // Counted in both: 3 plain refusals and 2 conflicts show as refused 5, conflicts among them 2.
    ++table.refused;
    ++table.conflicts;
    table.details << Tr::tr("conflict %1: %2").arg(where, why);
}

void Summary::note(Table& table, const QString& text)
{
    table.details << text;
}

void Summary::note(const QString& text)
{
    m_notes << text;
}

QStringList Summary::lines(bool stored) const
{
    QStringList out;
    for (const Table& t : m_tables) {
        QString counts = Tr::tr("%1: read %2, imported %3, present already %4, refused %5")
                             .arg(t.title)
                             .arg(t.read)
                             .arg(t.taken)
                             .arg(t.present)
                             .arg(t.refused);
        if (t.conflicts > 0)
            counts += Tr::tr(" (conflicts among them %1)").arg(t.conflicts);
        out << counts;
        for (const QString& d : t.details)
            out << QStringLiteral("  ") + d;
    }
    out << m_notes;
    out << (stored ? Tr::tr("Written to the database.") : Tr::tr("Dry run (--dry-run): nothing was written."));
    return out;
}

}  // namespace importer
