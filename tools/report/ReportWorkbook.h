// Writes the inspection report to an .xlsx workbook: the sheets "汇总",
// "异常" and "设备", and charts native to the workbook (a column chart of the
// monthly increase per line, a count-over-time chart per charted device) on
// "图表", drawn from the numbers on "图表数据".
//
// Written into a temporary file beside the target and renamed over it only
// when complete, so a failure leaves no partial file and an existing file as
// it was; the library's own temporary files lie beside it too, and go with it.
#pragma once

#include "PeriodSummary.h"
#include "ReportSource.h"

#include <QList>
#include <QString>

#include <functional>

namespace report {

// The sheets' titles, in column order.
QStringList summaryTitles();
QStringList findingTitles();
QStringList deviceTitles();

// series[i] is the chart of report.chartDevices[i]. Throws
// cli::EExitError(ExitTarget) when the file cannot be written.
//
// @note "汇总", "异常" and "设备" are written in libxlsxwriter's constant-memory
// mode: each row goes to a temporary file beside the target as the next one
// starts, so they take the same memory for a hundred devices or 100,000;
// their texts are stored in the cells rather than in the shared table (Excel,
// LibreOffice and openpyxl read both). "图表" and "图表数据" stay in memory:
// only the cells of a sheet kept in memory give the charts the cached values
// that readers that do not recalculate need to draw them.
void writeReport(const QString& fileName, const analysis::Report& report, const QList<QList<Point>>& series,
                 const QString& lineName);

// The same, the charts' series asked for while the long sheets are written:
// those are written on a thread of their own, `series` is called on the
// caller's (where its database connection belongs). What `series` throws
// is thrown, the workbook left unwritten.
void writeReport(const QString& fileName, const analysis::Report& report,
                 const std::function<QList<QList<Point>>()>& series, const QString& lineName);

}  // namespace report
