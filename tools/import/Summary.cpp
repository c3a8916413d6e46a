#include "Summary.h"

namespace importer {

Summary::Table& Summary::table(const QString& title)
{
    for (Table& t : m_tables)
        if (t.title == title)
            return t;
    m_tables.emplace_back();
    m_tables.back().title = title;
    return m_tables.back();
}

void Summary::refuse(Table& table, const QString& where, const QString& why)
{
    ++table.refused;
    table.details << QStringLiteral("拒绝 %1：%2").arg(where, why);
}

void Summary::conflict(Table& table, const QString& where, const QString& why)
{
    ++table.refused;
    ++table.conflicts;
    table.details << QStringLiteral("冲突 %1：%2").arg(where, why);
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
        QString counts = QStringLiteral("%1：读取 %2，导入 %3，已存在 %4，拒绝 %5")
                             .arg(t.title)
                             .arg(t.read)
                             .arg(t.taken)
                             .arg(t.present)
                             .arg(t.refused);
        if (t.conflicts > 0)
            counts += QStringLiteral("（其中冲突 %1）").arg(t.conflicts);
        out << counts;
        for (const QString& d : t.details)
            out << QStringLiteral("  ") + d;
    }
    out << m_notes;
    out << (stored ? QStringLiteral("已写入数据库。") : QStringLiteral("试运行（--dry-run）：没有写入任何数据。"));
    return out;
}

}  // namespace importer
