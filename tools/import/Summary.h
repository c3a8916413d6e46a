// What an import did, for standard output: per table the rows read, taken,
// already present and refused, and under each table one line per refused
// row, conflict or mapping, saying where it stands in the source and why.
// The texts are Chinese, as the window's messages are.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>

namespace importer {

class Summary {
public:
    struct Table {
        QString title;  // what the rows are and where they come from, e.g. "设备 tab_id_name"
        qint64 read = 0;
        qint64 taken = 0;
        qint64 present = 0;
        qint64 refused = 0;  // conflicts included
        qint64 conflicts = 0;
        QStringList details;
    };

    // The table of that title, added at the end on first use. The reference
    // stays valid while the summary lives.
    Table& table(const QString& title);

    // A row that is not taken: "拒绝 <where>：<why>".
    void refuse(Table& table, const QString& where, const QString& why);
    // A row that stands in the target otherwise: "冲突 <where>：<why>".
    void conflict(Table& table, const QString& where, const QString& why);
    // A line under the table (a mapping, a new line, an update).
    void note(Table& table, const QString& text);
    // A line after the tables (tables left alone, for example).
    void note(const QString& text);

    // The whole summary, one line each, ending with whether it was stored.
    QStringList lines(bool stored) const;

private:
    std::deque<Table> m_tables;
    QStringList m_notes;
};

}  // namespace importer
