// Charts as SVG that the server writes into its pages: nothing is fetched,
// nothing runs in the browser, they print, and each bar or point carries its
// numbers as hover text (<title>).
#pragma once

#include <QList>
#include <QString>

namespace web {

struct Bar {
    QString label;  // under the bar (a month "2026-07")
    qint64 value = 0;
};

// A column chart, e.g. a line's increase by month; caption is its
// accessible name.
QString barChart(const QString& caption, const QList<Bar>& bars);

struct TimePoint {
    qint64 seconds = 0;  // since the epoch, local time read as UTC
    qint64 value = 0;
    QString hover;
};

struct TimeMark {
    qint64 seconds = 0;
    QString hover;  // what happened there (a finding)
};

// A count over time: the points joined, each with its hover text, and the
// marks as red lines across the chart.
QString timeChart(const QString& caption, const QList<TimePoint>& points, const QList<TimeMark>& marks);

}  // namespace web
