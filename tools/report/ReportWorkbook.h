// Writes the inspection report to an .xlsx workbook: the sheets "汇总",
// "异常" and "设备", and charts native to the workbook (a column chart of the
// monthly increase per line, a count-over-time chart per charted device) on
// "图表", drawn from the numbers on "图表数据".
//
// Written into a temporary file beside the target and renamed over it only
// when complete, so a failure leaves no partial file and an existing file as
// it was.
#pragma once

#include "Analysis.h"
#include "ReportSource.h"

#include <QList>
#include <QString>

namespace report {

// The sheets' titles, in column order.
QStringList summaryTitles();
QStringList findingTitles();
QStringList deviceTitles();

// series[i] is the chart of report.chartDevices[i]. Throws
// cli::EExitError(ExitTarget) when the file cannot be written.
//
// @note The workbook is not written in constant-memory mode: it holds one row
// per device and finding (never the readings), and only a workbook kept in
// memory carries the charts' cached values, which readers that do not
// recalculate need to draw them.
void writeReport(const QString& fileName, const Report& report, const QList<QList<Point>>& series,
                 const QString& lineName);

}  // namespace report
