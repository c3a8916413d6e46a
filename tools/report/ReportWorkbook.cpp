#include "ReportWorkbook.h"

#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <thread>
#include <vector>

namespace report {

using analysis::DeviceRow;
using analysis::Finding;
using analysis::kindName;
using analysis::LineMonths;
using analysis::MonthTotal;
using analysis::Report;
using analysis::Stamp;
using analysis::SummaryRow;
using analysis::UnreadableTime;

QStringList summaryTitles()
{
    return {"线路", "登记设备", "已读设备", "读数", "总增量", "标记设备"};
}

QStringList findingTitles()
{
    return {"产品编号", "线路", "杆塔", "相", "异常", "说明", "最后读数时间"};
}

QStringList deviceTitles()
{
    return {"产品编号", "线路", "杆塔", "相", "最后计数", "增量", "最后读数时间", "电池状态"};
}

namespace {

[[noreturn]] void targetError(const QString& message)
{
    throw cli::EExitError(ExitTarget, message);
}

void check(lxw_error e, const QString& what)
{
    if (e != LXW_NO_ERROR)
        throw cli::EExitError(ExitFailure, Tr::tr("%1: %2").arg(what, QString::fromUtf8(lxw_strerror(e))));
}

// The UTF-8 texts of the sheets' names and the charts, kept alive until the
// workbook is closed. Cells need none: the library copies what a cell holds.
class Texts {
public:
    const char* operator()(const QString& s)
    {
        m_store.push_back(s.toUtf8());
        return m_store.back().constData();
    }

private:
    std::list<QByteArray> m_store;
};

lxw_datetime datetimeOf(Stamp s)
{
    const qint64 day = s / 1000000;
    const qint64 time = s % 1000000;
    return lxw_datetime{int(day / 10000),  int(day / 100 % 100),  int(day % 100),
                        int(time / 10000), int(time / 100 % 100), double(time % 100)};
}

// How a sheet keeps its rows until the workbook is closed.
enum class Rows {
    // Each row goes to a temporary file as the next one starts, so the sheet
    // takes the same memory whatever its length: rows are written in order,
    // and its texts are stored in the cells (inline) rather than shared.
    Streamed,
    // Every cell in memory: a chart reads the cached values it carries from
    // here, and readers that do not recalculate need those to draw it.
    Held,
};

class Writer {
public:
    Writer(lxw_workbook* wb, const QString& fileName) : m_wb(wb), m_fileName(fileName)
    {
        m_stamp = workbook_add_format(wb);
        format_set_num_format(m_stamp, "yyyy-mm-dd hh:mm:ss");
        m_bold = workbook_add_format(wb);
        format_set_bold(m_bold);
    }

    lxw_worksheet* sheet(const QString& name, Rows rows)
    {
        // The library takes the mode of a sheet from the workbook's options
        // as the sheet is added.
        m_wb->options.constant_memory = rows == Rows::Streamed ? LXW_TRUE : LXW_FALSE;
        lxw_worksheet* ws = workbook_add_worksheet(m_wb, m_text(name));
        // A streamed sheet fails here when no temporary file can be made for its rows.
        if (!ws)
            targetError(Tr::tr("cannot write %1: %2").arg(m_fileName, Tr::tr("cannot add the sheet %1").arg(name)));
        if (rows == Rows::Streamed)
            m_streamed.push_back(ws);
        return ws;
    }

    // The library never looks at how the writes to a streamed sheet's
    // temporary file went: a full disk would leave rows out of the workbook
    // without a word. Called when every row is written, before the workbook
    // is closed (which reads the files back).
    void checkStreamed() const
    {
        for (lxw_worksheet* ws : m_streamed) {
            std::FILE* f = ws->optimize_tmpfile;
            if (!f || !ws->optimize_row)
                continue;
            // The last row is otherwise written only as the workbook closes.
            lxw_worksheet_write_single_row(ws);
            const bool flushed = std::fflush(f) == 0;
            const int error = flushed ? EIO : errno;
            if (!flushed || std::ferror(f))
                targetError(
                    Tr::tr("cannot write %1: %2").arg(m_fileName, QString::fromLocal8Bit(std::strerror(error))));
        }
    }

    void header(lxw_worksheet* ws, const QStringList& titles, const QList<double>& widths)
    {
        for (int c = 0; c < titles.size(); ++c) {
            check(worksheet_write_string(ws, 0, lxw_col_t(c), titles[c].toUtf8().constData(), m_bold), titles[c]);
            if (c < widths.size())
                worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
        }
        worksheet_freeze_panes(ws, 1, 0);
    }

    void text(lxw_worksheet* ws, lxw_row_t r, int c, const QString& s)
    {
        if (!s.isEmpty())
            checkCell(worksheet_write_string(ws, r, lxw_col_t(c), s.toUtf8().constData(), nullptr), r, c);
    }
    void label(lxw_worksheet* ws, lxw_row_t r, int c, const QString& s)
    {
        checkCell(worksheet_write_string(ws, r, lxw_col_t(c), s.toUtf8().constData(), m_bold), r, c);
    }
    void number(lxw_worksheet* ws, lxw_row_t r, int c, double n)
    {
        checkCell(worksheet_write_number(ws, r, lxw_col_t(c), n, nullptr), r, c);
    }
    void stamp(lxw_worksheet* ws, lxw_row_t r, int c, Stamp s)
    {
        if (s <= 0)
            return;
        lxw_datetime dt = datetimeOf(s);
        checkCell(worksheet_write_datetime(ws, r, lxw_col_t(c), &dt, m_stamp), r, c);
    }

    Texts& texts() { return m_text; }

private:
    // The cell is named only when the write failed: a workbook has hundreds
    // of thousands of them.
    static void checkCell(lxw_error e, lxw_row_t r, int c)
    {
        if (e != LXW_NO_ERROR)
            check(e, Tr::tr("row %1, column %2").arg(r + 1).arg(c + 1));
    }

    lxw_workbook* m_wb;
    QString m_fileName;
    lxw_format* m_stamp = nullptr;
    lxw_format* m_bold = nullptr;
    Texts m_text;
    std::vector<lxw_worksheet*> m_streamed;
};

void summaryRow(Writer& w, lxw_worksheet* ws, lxw_row_t r, const SummaryRow& s)
{
    w.text(ws, r, 0, s.lineName);
    w.number(ws, r, 1, double(s.registered));
    w.number(ws, r, 2, double(s.read));
    w.number(ws, r, 3, double(s.readings));
    w.number(ws, r, 4, double(s.increase));
    w.number(ws, r, 5, double(s.flagged));
}

// Below the totals, after a blank row: how many readings have a time that is
// not a real calendar moment, and which (product number and time as stored).
void unreadableRows(Writer& w, lxw_worksheet* ws, lxw_row_t r, const Report& report)
{
    if (report.unreadable == 0)
        return;
    w.label(ws, r, 0, QStringLiteral("时间无法识别的读数"));
    w.number(ws, r, 1, double(report.unreadable));
    ++r;
    w.label(ws, r, 0, QStringLiteral("产品编号"));
    w.label(ws, r, 1, QStringLiteral("时间文本"));
    ++r;
    for (const UnreadableTime& u : report.unreadableNamed) {
        w.text(ws, r, 0, u.product);
        w.text(ws, r, 1, u.text);
        ++r;
    }
    if (report.unreadable > report.unreadableNamed.size())
        w.text(ws, r, 0, QStringLiteral("另有 %1 条未列出").arg(report.unreadable - report.unreadableNamed.size()));
}

// The sheets of a row per line, finding or device are streamed; the charts
// and the numbers they draw (a row per month of a line, per reading of at
// most kMaxDeviceCharts devices) are held, and come after them.
void writeStreamedSheets(Writer& w, const Report& report)
{
    const QString summaryName = QStringLiteral("汇总");

    lxw_worksheet* summary = w.sheet(summaryName, Rows::Streamed);
    w.header(summary, summaryTitles(), {20, 10, 10, 10, 10, 10});
    lxw_row_t r = 1;
    for (const SummaryRow& s : report.summary)
        summaryRow(w, summary, r++, s);
    summaryRow(w, summary, r, report.total);
    unreadableRows(w, summary, r + 2, report);

    lxw_worksheet* findings = w.sheet(QStringLiteral("异常"), Rows::Streamed);
    w.header(findings, findingTitles(), {16, 16, 10, 5, 14, 44, 20});
    r = 1;
    for (const Finding& f : report.findings) {
        w.text(findings, r, 0, f.product);
        w.text(findings, r, 1, f.lineName);
        w.text(findings, r, 2, f.tower);
        w.text(findings, r, 3, f.phase);
        w.text(findings, r, 4, kindName(f.kind));
        w.text(findings, r, 5, f.detail);
        w.stamp(findings, r, 6, f.lastStamp);
        ++r;
    }
    if (!report.findings.isEmpty())
        worksheet_autofilter(findings, 0, 0, r - 1, 6);

    lxw_worksheet* devices = w.sheet(QStringLiteral("设备"), Rows::Streamed);
    w.header(devices, deviceTitles(), {16, 16, 10, 5, 10, 10, 20, 10});
    r = 1;
    for (const DeviceRow& d : report.devices) {
        w.text(devices, r, 0, d.device.product);
        w.text(devices, r, 1, d.lineName);
        w.text(devices, r, 2, d.device.tower);
        w.text(devices, r, 3, d.device.phase);
        if (d.track.readings > 0) {
            if (d.track.lastCount)
                w.number(devices, r, 4, double(*d.track.lastCount));
            w.number(devices, r, 5, double(d.track.increase));
            w.stamp(devices, r, 6, d.track.lastStamp);
            w.text(devices, r, 7, d.track.lastBattery);
        }
        ++r;
    }
}

void writeChartSheets(Writer& w, lxw_workbook* wb, const Report& report, const QList<QList<Point>>& series)
{
    const QString dataName = QStringLiteral("图表数据");
    lxw_worksheet* charts = w.sheet(QStringLiteral("图表"), Rows::Held);
    // Printed on A4, a chart one and a half times the default width is wider
    // than the page: the sheet is printed one page wide, as many pages long
    // as its charts take.
    worksheet_set_paper(charts, 9);
    worksheet_fit_to_pages(charts, 1, 0);
    lxw_worksheet* data = w.sheet(dataName, Rows::Held);
    w.header(data, {QStringLiteral("图表"), QStringLiteral("时间"), QStringLiteral("数值")}, {24, 20, 10});
    Texts& t = w.texts();
    const char* dataSheet = t(dataName);
    lxw_row_t dataRow = 1;
    lxw_row_t chartRow = 0;
    const lxw_row_t kChartHeight = 16;  // rows a chart takes on its sheet, with a gap

    // A chart of the data rows from `first` to the last one written (months or
    // times in column 1, values in column 2), placed below the charts before.
    const auto addChart = [&](uint8_t type, lxw_row_t first, const QString& title, const QString& seriesName,
                              const QString& yName) {
        lxw_chart* chart = workbook_add_chart(wb, type);
        lxw_chart_series* s = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(s, dataSheet, first, 1, dataRow - 1, 1);
        chart_series_set_values(s, dataSheet, first, 2, dataRow - 1, 2);
        chart_series_set_name(s, t(seriesName));
        chart_title_set_name(chart, t(title));
        chart_axis_set_name(chart->y_axis, t(yName));
        chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
        lxw_chart_options opt{};
        opt.x_scale = 1.5;
        opt.y_scale = 1.0;
        check(worksheet_insert_chart_opt(charts, chartRow, 0, chart, &opt), title);
        chartRow += kChartHeight;
        return chart;
    };

    // Per line: the increase by month.
    for (const LineMonths& line : report.monthly) {
        if (line.months.isEmpty())
            continue;
        const QString title = QStringLiteral("%1 每月放电增量").arg(line.lineName);
        const lxw_row_t first = dataRow;
        for (const MonthTotal& m : line.months) {
            w.text(data, dataRow, 0, title);
            w.text(data, dataRow, 1,
                   QStringLiteral("%1-%2").arg(m.month / 100).arg(m.month % 100, 2, 10, QLatin1Char('0')));
            w.number(data, dataRow, 2, double(m.increase));
            ++dataRow;
        }
        addChart(LXW_CHART_COLUMN, first, title, QStringLiteral("增量"), QStringLiteral("放电次数增量"));
    }

    // Per charted device: its count over time, at the true spacing of the readings.
    for (int i = 0; i < report.chartDevices.size() && i < series.size(); ++i) {
        const DeviceRow& d = report.devices[report.chartDevices[i]];
        const QList<Point>& points = series[i];
        if (points.isEmpty())
            continue;
        const QString title = QStringLiteral("%1 %2 %3 %4相 放电次数（增量 %5）")
                                  .arg(d.device.product, d.lineName, d.device.tower, d.device.phase)
                                  .arg(d.track.increase);
        const lxw_row_t first = dataRow;
        for (const Point& p : points) {
            w.text(data, dataRow, 0, d.device.product);
            w.stamp(data, dataRow, 1, p.stamp);
            w.number(data, dataRow, 2, double(p.count));
            ++dataRow;
        }
        lxw_chart* chart = addChart(LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS, first, title, QStringLiteral("放电次数"),
                                    QStringLiteral("放电次数"));
        chart_axis_set_num_format(chart->x_axis, "yyyy-mm-dd");
    }
}

}  // namespace

void writeReport(const QString& fileName, const Report& report, const QList<QList<Point>>& series,
                 const QString& lineName)
{
    writeReport(fileName, report, [&] { return series; }, lineName);
}

void writeReport(const QString& fileName, const Report& report, const std::function<QList<QList<Point>>()>& series,
                 const QString& lineName)
{
    const auto write = [&](const QString& temporaryPath) {
        const QByteArray name = QFile::encodeName(temporaryPath);
        // The library's temporary files (the streamed sheets' rows, the
        // workbook's parts before they are zipped) go into the folder of the
        // temporary workbook: beside the target, on the disk it has to fit
        // on anyway rather than on a /tmp that may be small or in memory,
        // and ours alone. The library unlinks each as it makes it, and the
        // folder goes with everything in it whatever happens.
        QByteArray folder = QFile::encodeName(QFileInfo(temporaryPath).path());
        lxw_workbook_options options{};
        options.use_zip64 = LXW_TRUE;
        options.constant_memory = LXW_TRUE;
        options.tmpdir = folder.data();
        lxw_workbook* wb = workbook_new_opt(name.constData(), &options);
        if (!wb)
            targetError(Tr::tr("cannot create the workbook %1").arg(fileName));

        const QByteArray title =
            QStringLiteral("巡检报告 %1 至 %2%3")
                .arg(report.period.from.toString(Qt::ISODate), report.period.to.toString(Qt::ISODate),
                     lineName.isEmpty() ? QString() : QStringLiteral(" ") + lineName)
                .toUtf8();
        lxw_doc_properties props{};
        props.title = const_cast<char*>(title.constData());
        workbook_set_properties(wb, &props);
        Writer w(wb, fileName);
        try {
            // The long sheets go to their files while the series are read:
            // the library is used by one thread at a time, never by two.
            std::exception_ptr streamFailed;
            std::thread streaming([&] {
                try {
                    writeStreamedSheets(w, report);
                } catch (...) {
                    streamFailed = std::current_exception();
                }
            });
            QList<QList<Point>> charted;
            try {
                charted = series();
            } catch (...) {
                streaming.join();
                throw;
            }
            streaming.join();
            if (streamFailed)
                std::rethrow_exception(streamFailed);
            writeChartSheets(w, wb, report, charted);
            w.checkStreamed();
        } catch (...) {
            workbook_close(wb);
            throw;
        }
        // The library reports its file errors only when it closes the workbook.
        const lxw_error e = workbook_close(wb);
        if (e != LXW_NO_ERROR)
            targetError(Tr::tr("cannot write %1: %2").arg(fileName, QString::fromUtf8(lxw_strerror(e))));
        return true;
    };
    try {
        storage::writeFileAtomically(fileName, write);
    } catch (const storage::EFileWriteError& e) {
        using Reason = storage::EFileWriteError::Reason;
        switch (e.reason()) {
        case Reason::NoName: targetError(Tr::tr("no workbook file named"));
        case Reason::NoFolder: targetError(Tr::tr("cannot write %1: the folder does not exist").arg(fileName));
        case Reason::IsFolder: targetError(Tr::tr("cannot write %1: it is a folder").arg(fileName));
        case Reason::CannotReserve: targetError(Tr::tr("cannot write in %1: %2").arg(e.path(), e.detail()));
        case Reason::CannotRename: targetError(Tr::tr("cannot write %1: %2").arg(fileName, e.detail()));
        }
        targetError(QString::fromUtf8(e.what()));
    }
}

}  // namespace report
