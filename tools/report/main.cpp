// velmora-report: the inspection report workbook of a period (and a line):
// what each counter rose, which ones to look at, and the charts that show why.
#include "AdoConnection.h"
#include "CommandLine.h"
#include "ReportError.h"
#include "ReportSource.h"
#include "ReportWorkbook.h"
#include "Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <limits>
#include <memory>
#include <thread>
#include <malloc.h>

namespace {

// The program's own words, translated (cli/Translations.h).
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(Report)
};

cli::Help help()
{
    return {.about = Tr::tr("Writes an inspection report workbook for the readings of a period: sheets\n"
                            "\"汇总\" (per line, and the readings whose time is not a real calendar\n"
                            "moment, which take no part), \"异常\" (the devices to look at and why),\n"
                            "\"设备\" (every registered device) and charts (monthly increase per line,\n"
                            "count over time of the devices that jumped or stand out among their\n"
                            "tower's phases).\n"),
            .notes = Tr::tr("OUT.xlsx is written to a temporary file beside it and renamed at the end;\n"
                            "an existing file of that name is replaced. Progress goes to standard error.\n"),
            .exitCodes = {{report::ExitOk, Tr::tr("the workbook was written")},
                          {report::ExitFailure, Tr::tr("an unexpected failure")},
                          {report::ExitUsage, Tr::tr("a bad option or argument")},
                          {report::ExitUnknownLine, Tr::tr("--line names no line")},
                          {report::ExitDatabase, Tr::tr("the database cannot be opened or read")},
                          {report::ExitTarget, Tr::tr("the workbook cannot be written")}}};
}

const QString kProgram = QStringLiteral("velmora-report");

struct Options {
    QDate from;
    QDate to;
    QString line;
    qint64 jump = analysis::kDefaultJump;
    int stillDays = analysis::kDefaultStillDays;
    QString database;
    QString out;
};

void progress(const QString& text)
{
    cli::note(kProgram, text);
}

QDate dateOption(const cli::CommandLine& line, const QString& name)
{
    const QString value = line.value(name);
    const QDate d = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid() || value.size() != 10)
        throw cli::EUsageError(Tr::tr("--%1 takes a date YYYY-MM-DD, not \"%2\"").arg(name, value));
    return d;
}

// The options; false when --help or --version was answered.
bool parse(const QStringList& args, Options& o)
{
    cli::CommandLine line(
        kProgram, help(),
        {{.options = {{.name = QStringLiteral("from"),
                       .valueName = QStringLiteral("YYYY-MM-DD"),
                       .need = cli::Required,
                       .help = Tr::tr("first day of the period (from 00:00)")},
                      {.name = QStringLiteral("to"),
                       .valueName = QStringLiteral("YYYY-MM-DD"),
                       .need = cli::Required,
                       .help = Tr::tr("last day of the period (the whole day is included)")},
                      {.name = QStringLiteral("line"),
                       .valueName = QStringLiteral("NAME"),
                       .help = Tr::tr("only the devices of the line of that name (the first line of the "
                                      "name, as on the query page; \"所有\": all)")},
                      {.name = QStringLiteral("jump"),
                       .valueName = QStringLiteral("N"),
                       .help = Tr::tr("an increase of at least N discharges over the period is flagged "
                                      "\"放电次数突增\" (default %1)")
                                   .arg(analysis::kDefaultJump)},
                      {.name = QStringLiteral("still-days"),
                       .valueName = QStringLiteral("N"),
                       .help = Tr::tr("a device whose count has not risen from its latest reading at least "
                                      "N days before its last one in the period (readings before the period "
                                      "included), while another device of its line rose meanwhile, is "
                                      "flagged \"长期未动作\" (default %1)")
                                   .arg(analysis::kDefaultStillDays)},
                      cli::databaseOption(Tr::tr("the SQLite file or postgresql:// URI to read; default: the "
                                                 "first line of sys.txt in the current folder. Nothing is "
                                                 "ever created or changed."))},
          .arguments = {{QStringLiteral("OUT.xlsx"), Tr::tr("workbook file")}}}});
    if (!line.parse(args))
        return false;
    o.from = dateOption(line, QStringLiteral("from"));
    o.to = dateOption(line, QStringLiteral("to"));
    if (o.to < o.from)
        throw cli::EUsageError(Tr::tr("the period ends (%1) before it begins (%2)")
                                   .arg(o.to.toString(Qt::ISODate), o.from.toString(Qt::ISODate)));
    o.line = line.value(QStringLiteral("line"));
    o.jump = line.number(QStringLiteral("jump"), 1, std::numeric_limits<qint64>::max(), o.jump);
    // Beyond a century nothing can have been read that long before.
    o.stillDays = int(line.number(QStringLiteral("still-days"), 1, 36500, o.stillDays));
    o.database = line.value(QStringLiteral("database"));
    o.out = line.argument(0);
    return true;
}

int run(const QStringList& args)
{
    Options o;
    if (!parse(args, o))
        return report::ExitOk;
    // A target that cannot be written is found before the long work.
    const QFileInfo target(o.out);
    if (!target.absoluteDir().exists())
        throw cli::EExitError(report::ExitTarget, Tr::tr("cannot write %1: the folder does not exist").arg(o.out));
    if (target.isDir())
        throw cli::EExitError(report::ExitTarget, Tr::tr("cannot write %1: it is a folder").arg(o.out));

    QElapsedTimer timer;
    timer.start();
    const analysis::Period period{o.from, o.to};
    storage::TADOConnection connection;
    report::openDatabase(connection, o.database);
    QSqlDatabase& db = connection.database();
    const QString lineId = o.line.isEmpty() ? QString() : report::lineIdFor(db, o.line);

    auto tally = std::make_unique<const report::PeriodTally>(
        db, period, lineId, o.stillDays, [](qint64 n) { progress(Tr::tr("%1 readings read").arg(n)); });
    const analysis::Report result = tally->finish(o.jump);
    const qint64 readings = tally->readingsSeen();
    // What the tally holds (on 100,000 devices a good part of a second's
    // freeing) is let go of beside the writing of the workbook.
    std::jthread letGo([held = std::move(tally)]() mutable { held.reset(); });
    // The charted devices' series are read while the long sheets are written.
    const auto series = [&] {
        QList<QList<report::Point>> series;
        for (int row : result.chartDevices)
            series << report::deviceSeries(db, period, result.devices[row]);
        return series;
    };
    report::writeReport(o.out, result, series, lineId.isEmpty() ? QString() : o.line);
    connection.Close();
    progress(Tr::tr("%1 written: %2 devices, %3 readings read, %4 findings, %5 ms")
                 .arg(o.out)
                 .arg(result.devices.size())
                 .arg(readings)
                 .arg(result.findings.size())
                 .arg(timer.elapsed()));
    return report::ExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    // The report fills and frees some tens of megabytes in large blocks (the
    // register, the devices' rows, the sheets). By default the C library maps
    // each large block afresh and hands freed memory back at once, so every
    // page is faulted in again on the next use, which costs more than the
    // work done in it: keep what was freed for reuse, and grow in large steps.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    QCoreApplication app(argc, argv);
    cli::installTranslations();
    return cli::runGuarded(kProgram, [&] { return run(app.arguments().mid(1)); });
}
