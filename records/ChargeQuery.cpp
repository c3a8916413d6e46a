#include "ChargeQuery.h"

#include "SqlText.h"

namespace records {

namespace {

// Closes the scratch component whatever happens in between.
struct CloseAfter {
    storage::TADOQuery& q;
    ~CloseAfter() { q.Close(); }
};

void run(storage::TADOQuery& q, const BoundQuery& query)
{
    q.Close();
    q.setSQL(query.sql);
    q.setParameters(query.values);
    q.Open();
}

}  // namespace

QString allWord()
{
    return QStringLiteral("所有");
}

QString unknownLineId()
{
    // Control characters never stand in a line id typed by a person.
    return QStringLiteral("\u0001no line\u0001");
}

QString allRecordsText()
{
    return QStringLiteral("select * from v_charge_info");
}

QStringList dateTimeFields()
{
    return {QStringLiteral("take_date")};
}

BoundQuery recordQuery(const QDateTime& start, const QDateTime& end, const QString& lineFilter,
                       const QString& towerFilter)
{
    BoundQuery q;
    q.sql = QStringLiteral("select * from v_charge_info where take_date >= ? and take_date < ?");
    // Whole calendar days: from 00:00 of the start day to before 00:00 of the
    // day after the end, as text of the stored form (see dateBound). A reading
    // stored this morning is listed with today as the end.
    q.values << storage::dateBound(start.date()) << storage::dateBound(end.date().addDays(1));
    if (lineFilter != noFilter()) {
        q.sql += QStringLiteral(" and line_id = ?");
        q.values << lineFilter;
    }
    if (towerFilter != noFilter()) {
        q.sql += QStringLiteral(" and tow_name = ?");
        q.values << towerFilter;
    }
    return q;
}

QString distinctText(const QString& table, const QString& field)
{
    return QStringLiteral("select distinct ") + field + QStringLiteral(" from ") + table;
}

BoundQuery towerListQuery(const QString& lineFilter)
{
    if (lineFilter == noFilter())
        return {QStringLiteral("select distinct tow_name from V_charge_info"), {}};
    return {QStringLiteral("select distinct tow_name from V_charge_info where line_id = ?"), {lineFilter}};
}

BoundQuery lineLookupQuery(const QString& lineName)
{
    return {QStringLiteral("select line_id from tab_line_info where line_name = ?"), {lineName}};
}

bool datesOutOfOrder(const QDateTime& start, const QDateTime& end)
{
    return end < start;
}

QString towerFilterFor(const QString& boxText)
{
    return boxText == allWord() ? noFilter() : boxText;
}

QString lineFilterFor(const QString& boxText, storage::TADOQuery& scratch)
{
    if (boxText == allWord())
        return noFilter();
    CloseAfter closer{scratch};
    run(scratch, lineLookupQuery(boxText));
    if (scratch.IsEmpty())
        return unknownLineId();
    scratch.First();
    return scratch.FieldText(QStringLiteral("line_id"));
}

QStringList fillList(storage::TADOQuery& scratch, const BoundQuery& query, const QString& field)
{
    CloseAfter closer{scratch};
    run(scratch, query);
    QStringList items{allWord()};
    const int count = scratch.RecordCount();
    for (int i = 1; i <= count; ++i) {
        scratch.setRecNo(i);
        items << scratch.FieldText(field);
    }
    return items;
}

}  // namespace records
