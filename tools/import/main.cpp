// velmora-import jet FILE.mdb [--readings-table NAME] [--dry-run] [--database PATH|URI]
// velmora-import register FILE.xlsx|FILE.csv [--sheet NAME] [--update] [--dry-run] [--database PATH|URI]
//
// Brings a desk's existing data into the database (see --help).
#include "CommandLine.h"
#include "Import.h"
#include "ImportError.h"

#include <QCoreApplication>
#include <cstdio>
#include <malloc.h>

namespace {

const char kHelp[] = "usage: velmora-import jet FILE.mdb [--readings-table NAME] [--dry-run] [--database PATH|URI]\n"
                     "       velmora-import register FILE.xlsx|FILE.csv [--sheet NAME] [--update] [--dry-run]\n"
                     "                      [--database PATH|URI]\n"
                     "\n"
                     "Brings a desk's existing data into the database the window uses.\n"
                     "\n"
                     "jet: an old desk's Jet database (.mdb). Copies the lines (tab_line_info), the\n"
                     "devices (tab_id_name) and the customer record (tab_cust_info) as they stand,\n"
                     "and the readings from the table that holds the columns produ_id, charge_time,\n"
                     "bett_con and take_date, whatever its name. A line whose id the database\n"
                     "already gives to another name gets a new id, and its devices follow it; a\n"
                     "line whose name stands in the database is that line. A device registered\n"
                     "elsewhere is a conflict and left as it is; the customer record is taken only\n"
                     "when the database has none. A reading without a product number or a time\n"
                     "is refused.\n"
                     "  --readings-table NAME  the readings table, when none or several have the columns\n"
                     "\n"
                     "register: a device register kept as a workbook (.xlsx) or a CSV file (UTF-8\n"
                     "or GBK). The header row is found by its titles (product number 产品编号/\n"
                     "设备编号/出厂编号/编号/设备ID, line 线路/线路名称/所属线路, tower 杆塔/杆塔号/\n"
                     "杆号/塔号/杆塔编号, phase 相/相别/相序/相位); other columns are ignored. Phases\n"
                     "are A, B, C (any case, with or without 相) or 黄, 绿, 红. A new line name is\n"
                     "added as a line. A row without a product number or with another phase is\n"
                     "refused, and so are all rows of a product number that stands twice with\n"
                     "different places. A device registered elsewhere is a conflict.\n"
                     "  --sheet NAME           the sheet to read; default: the first with a header\n"
                     "  --update               move devices registered elsewhere to the row's place\n"
                     "\n"
                     "both:\n"
                     "  --dry-run              do everything but store: the same summary, nothing written\n"
                     "  --database PATH|URI    the SQLite file or postgresql:// URI to write to; default:\n"
                     "                         the first line of sys.txt in the current folder. The\n"
                     "                         database is never created (velmora-dbtool create makes one).\n"
                     "  -h, --help             this text\n"
                     "      --version          the program's version\n"
                     "\n"
                     "Everything is written in one transaction: when anything cannot be stored,\n"
                     "nothing is. Rows already in the database are counted, never stored twice,\n"
                     "and nothing in the database is ever deleted. The summary goes to standard\n"
                     "output: per table the rows read, taken, already present and refused, then\n"
                     "each refused row with where it stands in the source and why. Progress goes\n"
                     "to standard error.\n"
                     "\n"
                     "Exit codes:\n"
                     "  0  imported (refused rows and conflicts are listed in the summary)\n"
                     "  1  an unexpected failure\n"
                     "  2  a bad option or argument\n"
                     "  3  the file is not what it claims, lacks our tables or a header, or cannot be read\n"
                     "  4  the database cannot be opened, read or written (nothing was stored)\n"
                     "  5  the readings table or the sheet must be named (--readings-table, --sheet)\n";

const QString kProgram = QStringLiteral("velmora-import");

static_assert(importer::ExitUsage == cli::kExitUsage && importer::ExitFailure == cli::kExitFailure);

bool parse(const QStringList& args, importer::Request& request)
{
    const cli::Option dryRun{QStringLiteral("dry-run")};
    cli::CommandLine line(
        kProgram, QString::fromUtf8(kHelp),
        {{.name = QStringLiteral("jet"),
          .options = {{QStringLiteral("readings-table"), QStringLiteral("NAME")}, dryRun, cli::databaseOption()},
          .arguments = {{QStringLiteral("FILE.mdb"), QStringLiteral("Jet database file")}}},
         {.name = QStringLiteral("register"),
          .options = {{QStringLiteral("sheet"), QStringLiteral("NAME")},
                      {QStringLiteral("update")},
                      dryRun,
                      cli::databaseOption()},
          .arguments = {{QStringLiteral("FILE"), QStringLiteral("workbook or CSV file")}}}});
    if (!line.parse(args))
        return false;
    request.source =
        line.command() == QLatin1String("jet") ? importer::Request::Source::Jet : importer::Request::Source::Register;
    request.file = line.argument(0);
    request.dryRun = line.isSet(QStringLiteral("dry-run"));
    request.database = line.value(QStringLiteral("database"));
    request.readingsTable = line.value(QStringLiteral("readings-table"));
    request.sheet = line.value(QStringLiteral("sheet"));
    request.update = line.isSet(QStringLiteral("update"));
    return true;
}

void print(const QStringList& lines)
{
    for (const QString& l : lines) {
        std::fputs(l.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // SQLite builds a table's index in a buffer that it doubles as it fills
    // and frees after each index; above glibc's threshold every such buffer
    // is mapped afresh and each of its pages faulted in (a tenth of an import
    // of 200,000 readings). The heap keeps them instead; the program is short.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    return cli::runGuarded(kProgram, [&] {
        importer::Request request;
        if (!parse(app.arguments().mid(1), request))
            return int(importer::ExitOk);
        print(importer::runImport(request, [](const QString& text) { cli::note(kProgram, text); }));
        return int(importer::ExitOk);
    });
}
