// velmora-import jet FILE.mdb [--readings-table NAME] [--dry-run] [--database PATH|URI]
// velmora-import register FILE.xlsx|FILE.csv [--sheet NAME] [--update] [--dry-run] [--database PATH|URI]
//
// Brings a desk's existing data into the database (see --help).
#include "CommandLine.h"
#include "Import.h"
#include "ImportError.h"
#include "Translations.h"

#include <QCoreApplication>
#include <cstdio>
#include <malloc.h>

namespace {

// The program's own words, translated (cli/Translations.h).
struct Tr {
    // Texts are looked up under the context "Import", the one sheet::Tr uses too, so the reader's
    // messages and these share one set of translations. Under another name tr() would no longer
    // find them and would return the source text.
    Q_DECLARE_TR_FUNCTIONS(Import)
};

// A function rather than a constant, because tr() translates at the moment it is called. A
// constant at namespace scope would be built before main installs the translations and would stay
// in the source language.
cli::Help help()
{
    return {
        .about = Tr::tr("Brings a desk's existing data into the database the window uses.\n"),
        .notes = Tr::tr("Everything is written in one transaction: when anything cannot be stored,\n"
                        "nothing is. Rows already in the database are counted, never stored twice,\n"
                        "and nothing in the database is ever deleted. The summary goes to standard\n"
                        "output: per table the rows read, taken, already present and refused, then\n"
                        "each refused row with where it stands in the source and why. Progress goes\n"
                        "to standard error.\n"),
        .exitCodes = {
            {importer::ExitOk, Tr::tr("imported (refused rows and conflicts are listed in the summary)")},
            {importer::ExitFailure, Tr::tr("an unexpected failure")},
            {importer::ExitUsage, Tr::tr("a bad option or argument")},
            {importer::ExitSource,
             Tr::tr("the file is not what it claims, lacks our tables or a header, or cannot be read")},
            {importer::ExitDatabase, Tr::tr("the database cannot be opened, read or written (nothing was stored)")},
            {importer::ExitChoice, Tr::tr("the readings table or the sheet must be named (--readings-table, --sheet)")},
        }};
}

// Not translated: the command line, the progress notes and runGuarded all get this same name.
const QString kProgram = QStringLiteral("velmora-import");

// Fills the request only after the whole line has been accepted, so a false result leaves it as it
// was. main answers false with ExitOk, so false must mean that there is nothing left to do, not
// that something failed.
bool parse(const QStringList& args, importer::Request& request)
{
    // Built once and put into both commands' lists, as is the database option, so that the two
    // commands cannot drift apart in name or help text.
    const cli::Option dryRun{.name = QStringLiteral("dry-run"),
                             .help = Tr::tr("do everything but store: the same summary, nothing written")};
    const cli::Option database = cli::databaseOption(
        Tr::tr("the SQLite file or postgresql:// URI to write to; default: the first line of sys.txt in the "
               "current folder. The database is never created (velmora-dbtool create makes one)."));
    // The option names declared here are repeated as plain strings where the request is filled
    // below; renaming one means changing both places. readings-table belongs to jet alone, sheet
    // and update to register alone.
    cli::CommandLine line(
        kProgram, help(),
        {{.name = QStringLiteral("jet"),
          .help = Tr::tr(
              "an old desk's Jet database (.mdb). Copies the lines (tab_line_info), the devices (tab_id_name) and "
              "the customer record (tab_cust_info) as they stand, and the readings from the table that holds the "
              "columns produ_id, charge_time, bett_con and take_date, whatever its name. A line whose id the "
              "database already gives to another name gets a new id, and its devices follow it; a line whose name "
              "stands in the database is that line. A device registered elsewhere is a conflict and left as it is; "
              "the customer record is taken only when the database has none. A reading without a product number "
              "or a time is refused."),
          .options = {{.name = QStringLiteral("readings-table"),
                       .valueName = QStringLiteral("NAME"),
                       .help = Tr::tr("the readings table, when none or several have the columns")},
                      dryRun,
                      database},
          .arguments = {{QStringLiteral("FILE.mdb"), Tr::tr("Jet database file")}}},
         {.name = QStringLiteral("register"),
          .help = Tr::tr(
              "a device register kept as a workbook (.xlsx) or a CSV file (UTF-8 or GBK). The header row is found "
              "by its titles (product number 产品编号/设备编号/出厂编号/编号/设备ID, line 线路/线路名称/所属线路, "
              "tower 杆塔/杆塔号/杆号/塔号/杆塔编号, phase 相/相别/相序/相位); other columns are ignored. Phases are "
              "A, B, C (any case, with or without 相) or 黄, 绿, 红. A new line name is added as a line. A row "
              "without a product number or with another phase is refused, and so are all rows of a product number "
              "that stands twice with different places. A device registered elsewhere is a conflict."),
          .options = {{.name = QStringLiteral("sheet"),
                       .valueName = QStringLiteral("NAME"),
                       .help = Tr::tr("the sheet to read; default: the first with a header")},
                      {.name = QStringLiteral("update"),
                       .help = Tr::tr("move devices registered elsewhere to the row's place")},
                      dryRun,
                      database},
          .arguments = {{QStringLiteral("FILE.xlsx|FILE.csv"), Tr::tr("workbook or CSV file")}}}});
    if (!line.parse(args))
        return false;
    // Whatever is not "jet" becomes Register, which holds while two commands are declared; a third
    // would need its own case here.
    request.source =
        line.command() == QLatin1String("jet") ? importer::Request::Source::Jet : importer::Request::Source::Register;
    // Each command declares exactly one argument, the source file, so index 0 serves both.
    request.file = line.argument(0);
    request.dryRun = line.isSet(QStringLiteral("dry-run"));
    request.database = line.value(QStringLiteral("database"));
    // This and the two below are read whichever command was given, though each is declared for
    // only one of them.
    request.readingsTable = line.value(QStringLiteral("readings-table"));
    request.sheet = line.value(QStringLiteral("sheet"));
    request.update = line.isSet(QStringLiteral("update"));
    return true;
}

// Writes UTF-8 whatever the locale is. fputs adds no line break, hence the separate one.
void print(const QStringList& lines)
{
    for (const QString& l : lines) {
        std::fputs(l.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
    }
    // Pushes the summary out at once, also when standard output is a file or a pipe and so
    // buffered in blocks.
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
    // The application object comes before the translations, which are installed into it, and both
    // come before parse, whose help texts are translated as they are built.
    QCoreApplication app(argc, argv);
    cli::installTranslations();
    // The casts make the lambda's result a plain int, the program's exit code.
    return cli::runGuarded(kProgram, [&] {
        importer::Request request;
        // The first argument is the program's own name and is dropped: "velmora-import jet a.mdb"
        // reaches parse as "jet", "a.mdb".
        if (!parse(app.arguments().mid(1), request))
            return int(importer::ExitOk);
        // runImport returns before print starts, so an import that throws prints no summary.
        // Progress goes through cli::note while it runs, apart from the summary's lines.
        print(importer::runImport(request, [](const QString& text) { cli::note(kProgram, text); }));
        return int(importer::ExitOk);
    });
}
