// velmora-report: the inspection report workbook of a period (and a line):
// what each counter rose, which ones to look at, and the charts that show why.
#include "AdoConnection.h"
#include "Analysis.h"
#include "ReportError.h"
#include "ReportSource.h"
#include "ReportWorkbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

namespace {

const char* const kHelp = "usage: velmora-report --from YYYY-MM-DD --to YYYY-MM-DD [--line NAME] [--jump N]\n"
                          "                      [--still-days N] [--database PATH|URI] OUT.xlsx\n"
                          "\n"
                          "Writes an inspection report workbook for the readings of a period: sheets\n"
                          "\"汇总\" (per line, and the readings whose time is not a real calendar\n"
                          "moment, which take no part), \"异常\" (the devices to look at and why),\n"
                          "\"设备\" (every registered device) and charts (monthly increase per line,\n"
                          "count over time of the devices that jumped or stand out among their\n"
                          "tower's phases).\n"
                          "\n"
                          "  --from YYYY-MM-DD    first day of the period (from 00:00)\n"
                          "  --to YYYY-MM-DD      last day of the period (the whole day is included)\n"
                          "  --line NAME          only the devices of the line of that name (the first\n"
                          "                       line of the name, as on the query page; \"所有\": all)\n"
                          "  --jump N             an increase of at least N discharges over the period\n"
                          "                       is flagged \"放电次数突增\" (default 10)\n"
                          "  --still-days N       a device whose count has not risen from its latest\n"
                          "                       reading at least N days before its last one in the\n"
                          "                       period (readings before the period included), while\n"
                          "                       another device of its line rose meanwhile, is\n"
                          "                       flagged \"长期未动作\" (default 365)\n"
                          "  --database PATH|URI  the SQLite file or postgresql:// URI to read; default:\n"
                          "                       the first line of sys.txt in the current folder.\n"
                          "                       Nothing is ever created or changed.\n"
                          "  -h, --help           this text\n"
                          "\n"
                          "OUT.xlsx is written to a temporary file beside it and renamed at the end;\n"
                          "an existing file of that name is replaced. Progress goes to standard error.\n"
                          "\n"
                          "Exit codes:\n"
                          "  0  the workbook was written\n"
                          "  1  an unexpected failure\n"
                          "  2  a bad option or argument\n"
                          "  3  --line names no line\n"
                          "  4  the database cannot be opened or read\n"
                          "  5  the workbook cannot be written\n";

struct Options {
    QDate from;
    QDate to;
    QString line;
    qint64 jump = 10;
    int stillDays = report::kDefaultStillDays;
    QString database;
    QString out;
    bool help = false;
};

void complain(const QString& text)
{
    std::fputs(("velmora-report: " + text + "\n").toUtf8().constData(), stderr);
}

void progress(const QString& text)
{
    std::fputs(("velmora-report: " + text + "\n").toUtf8().constData(), stderr);
    std::fflush(stderr);
}

[[noreturn]] void usage(const QString& text)
{
    throw report::EReportError(report::ExitUsage, text + QStringLiteral(" (see --help)"));
}

QDate dateOption(const QString& name, const QString& value)
{
    const QDate d = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid() || value.size() != 10)
        usage(QStringLiteral("%1 takes a date YYYY-MM-DD, not \"%2\"").arg(name, value));
    return d;
}

Options parse(const QStringList& args)
{
    Options o;
    bool haveFrom = false, haveTo = false, haveLine = false, haveJump = false, haveStillDays = false,
         haveDatabase = false;
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
            return o;
        }
        if (!a.startsWith(QLatin1String("--")) || a == QLatin1String("--")) {
            if (a == QLatin1String("--") && i + 1 < args.size())
                a = args[++i];
            if (!o.out.isEmpty())
                usage(QStringLiteral("one workbook file only: \"%1\" and \"%2\"").arg(o.out, a));
            o.out = a;
            continue;
        }
        QString value;
        bool inlineValue = false;
        if (const qsizetype eq = a.indexOf(u'='); eq > 0) {
            value = a.mid(eq + 1);
            a = a.left(eq);
            inlineValue = true;
        }
        static const QStringList known{"--from", "--to", "--line", "--jump", "--still-days", "--database"};
        if (!known.contains(a))
            usage(QStringLiteral("unknown option %1").arg(a));
        if (!inlineValue) {
            if (i + 1 >= args.size())
                usage(QStringLiteral("%1 needs a value").arg(a));
            value = args[++i];
        }
        auto once = [&](bool& seen) {
            if (seen)
                usage(QStringLiteral("%1 given twice").arg(a));
            seen = true;
        };
        if (a == QLatin1String("--from")) {
            once(haveFrom);
            o.from = dateOption(a, value);
        } else if (a == QLatin1String("--to")) {
            once(haveTo);
            o.to = dateOption(a, value);
        } else if (a == QLatin1String("--line")) {
            once(haveLine);
            o.line = value;
        } else if (a == QLatin1String("--jump")) {
            once(haveJump);
            bool ok = false;
            o.jump = value.toLongLong(&ok);
            if (!ok || o.jump < 1)
                usage(QStringLiteral("--jump takes a whole number of at least 1, not \"%1\"").arg(value));
        } else if (a == QLatin1String("--still-days")) {
            once(haveStillDays);
            bool ok = false;
            o.stillDays = value.toInt(&ok);
            if (!ok || o.stillDays < 1)
                usage(QStringLiteral("--still-days takes a whole number of at least 1, not \"%1\"").arg(value));
        } else {
            once(haveDatabase);
            if (value.isEmpty())
                usage(QStringLiteral("--database needs a path or URI"));
            o.database = value;
        }
    }
    if (!haveFrom)
        usage(QStringLiteral("--from is required"));
    if (!haveTo)
        usage(QStringLiteral("--to is required"));
    if (o.to < o.from)
        usage(QStringLiteral("the period ends (%1) before it begins (%2)")
                  .arg(o.to.toString(Qt::ISODate), o.from.toString(Qt::ISODate)));
    if (o.out.isEmpty())
        usage(QStringLiteral("no workbook file named"));
    return o;
}

int run(const QStringList& args)
{
    const Options o = parse(args);
    if (o.help) {
        std::fputs(kHelp, stdout);
        return report::ExitOk;
    }
    // A target that cannot be written is found before the long work.
    const QFileInfo target(o.out);
    if (!target.absoluteDir().exists())
        throw report::EReportError(report::ExitTarget,
                                   QStringLiteral("cannot write %1: the folder does not exist").arg(o.out));
    if (target.isDir())
        throw report::EReportError(report::ExitTarget, QStringLiteral("cannot write %1: it is a folder").arg(o.out));

    QElapsedTimer timer;
    timer.start();
    const report::Period period{o.from, o.to};
    storage::TADOConnection connection;
    report::openDatabase(connection, o.database);
    QSqlDatabase& db = connection.database();
    const QString lineId = o.line.isEmpty() ? QString() : report::lineIdFor(db, o.line);

    report::Tally tally(period, report::loadLines(db, lineId), report::loadRegister(db, lineId), o.stillDays);
    report::streamReadings(db, period, lineId, tally,
                           [](qint64 n) { progress(QStringLiteral("%1 readings read").arg(n)); });
    const report::Report result = tally.finish(o.jump);
    QList<QList<report::Point>> series;
    for (int row : result.chartDevices)
        series << report::deviceSeries(db, period, result.devices[row]);
    connection.Close();

    report::writeReport(o.out, result, series, lineId.isEmpty() ? QString() : o.line);
    progress(QStringLiteral("%1 written: %2 devices, %3 readings read, %4 findings, %5 ms")
                 .arg(o.out)
                 .arg(result.devices.size())
                 .arg(tally.readingsSeen())
                 .arg(result.findings.size())
                 .arg(timer.elapsed()));
    return report::ExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    try {
        return run(args);
    } catch (const report::EReportError& e) {
        complain(e.message());
        return e.code();
    } catch (const std::exception& e) {
        complain(QString::fromUtf8(e.what()));
        return report::ExitFailure;
    }
}
