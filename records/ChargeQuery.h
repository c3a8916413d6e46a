// The record query page without its widgets: the query texts of the filters,
// the filter rules, the list filling and the date order check.
//
// Every value the user types, picks or looks up is a bound value; the texts
// are fixed. Each filter combination has its own text so that the engine can
// use its indexes (no "? = '0' or line_id = ?" catch-all).
#pragma once

#include "AdoQuery.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace records {

// The word of the boxes that means "every line" / "every tower".
QString allWord();  // "所有"
// The filter value that means "no restriction".
inline QString noFilter()
{
    return QStringLiteral("0");
}
// The line filter after a name that names no line: an id no line has, so the
// next query lists nothing for it (neither the earlier line nor every line).
QString unknownLineId();

struct BoundQuery {
    QString sql;
    QVariantList values;
};

// Everything in the view, as the page lists it when shown.
QString allRecordsText();  // "select * from v_charge_info"

// The filtered record query: take_date on the calendar days of start to end,
// both days whole (from 00:00 of the start day to before 00:00 of the day
// after the end; the times of day of start and end play no part); line and
// tower when their filter is not "0".
BoundQuery recordQuery(const QDateTime& start, const QDateTime& end, const QString& lineFilter,
                       const QString& towerFilter);

// The fields of the view that hold date-times.
QStringList dateTimeFields();  // take_date

// "select distinct <field> from <table>": fixed names from the program only.
QString distinctText(const QString& table, const QString& field);

// The tower list: every tower with records, or those of one line.
BoundQuery towerListQuery(const QString& lineFilter);

// The line id of a line name (first row wins).
BoundQuery lineLookupQuery(const QString& lineName);

// The start lies after the end (full date-time values; equal is in order).
bool datesOutOfOrder(const QDateTime& start, const QDateTime& end);

// The tower filter for the box's text: "0" for "所有", else the text as it is.
QString towerFilterFor(const QString& boxText);

// The line filter for the box's text: "0" for "所有", else the id of the
// first line of that name, or unknownLineId() when none has it.
QString lineFilterFor(const QString& boxText, storage::TADOQuery& scratch);

// Runs query on the scratch component (closed, new text, opened) and returns
// "所有" followed by the values of field, record by record (null -> empty);
// closes it again, also on failure.
QStringList fillList(storage::TADOQuery& scratch, const BoundQuery& query, const QString& field);

}  // namespace records
