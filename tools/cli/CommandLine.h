// The command line of every program in tools/: one QCommandLineParser set-up,
// so that --help, --version and bad options look and end alike everywhere.
//
//   --help, -h    prints the help text made from the declarations below on
//                 standard output (exit 0)
//   --version     prints one line, "<program> <project version>" (exit 0)
//   a bad option  throws EUsageError; runGuarded prints its one line, exit kExitUsage
//
// Each option is declared once, with what it does; --help is made of the
// usage lines, the program's own prose, the commands, the options and the
// table of exit codes, all from these declarations. A program without
// sub-commands declares one Command without a name:
//
//   cli::CommandLine line(QStringLiteral("velmora-report"),
//                         {.about = QStringLiteral("Writes an inspection report workbook ...\n"),
//                          .exitCodes = {{ExitOk, QStringLiteral("the workbook was written")},
//                                        {ExitFailure, QStringLiteral("an unexpected failure")},
//                                        {ExitUsage, QStringLiteral("a bad option or argument")}}},
//                         {{.options = {{.name = QStringLiteral("from"), .valueName = QStringLiteral("YYYY-MM-DD"),
//                                        .need = cli::Required, .help = QStringLiteral("first day of the period")},
//                                       cli::databaseOption(QStringLiteral("the SQLite file ..."))},
//                           .arguments = {{QStringLiteral("OUT.xlsx"), QStringLiteral("workbook file")}}}});
//
// A program with sub-commands ("velmora-dbtool create|demo|check") declares
// one Command per sub-command, each with what it does; the first argument
// chooses it, and options and arguments after it are those of that command.
// An option several commands take is one Option given to each of them.
// One Command without a name among them is what the program does when no
// command is given ("velmora-web [--listen ...]" beside "velmora-web user
// add NAME"); --help lists it as "(none)".
//
// main runs the program's work through runGuarded, which turns what it
// throws into one line on standard error and the exit code:
//
//   int main(int argc, char** argv)
//   {
//       QCoreApplication app(argc, argv);
//       return cli::runGuarded(QStringLiteral("velmora-dbtool"), [&] {
//           if (!line.parse(app.arguments().mid(1)))
//               return 0;  // --help or --version answered
//           ...
//           throw cli::EExitError(ExitFailure, QStringLiteral("..."));
//       });
//   }
//
// A program's own checks of a value's form (a date, a period that ends before
// it begins) throw EUsageError as well, so they read and end alike.
// Every option is given at most once; a value is never empty. An argument
// of a dash and a digit ("-5") is a value, never an option. "--" ends the
// options. The sys.txt default of --database is each program's own (the
// layer knows nothing of the database).
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace cli {

// The exit code of a bad or missing option or argument, in every program.
inline constexpr int kExitUsage = 2;

// A bad or missing option or argument. what() is the one line to print after
// "<program>: ", ending in " (see --help)".
class EUsageError : public std::runtime_error {
public:
    explicit EUsageError(const QString& text);
    QString message() const { return QString::fromUtf8(what()); }
};

// A failure that a program reports with an exit code of its own (a database
// that cannot be read, a workbook that cannot be written): what() is the one
// line to print after "<program>: ". Every program throws this one type, with
// a code from its table of exit codes.
class EExitError : public std::runtime_error {
public:
    EExitError(int code, const QString& text) : std::runtime_error(text.toStdString()), m_code(code) { }
    int exitCode() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int m_code;
};

// The exit code of a failure nothing more specific names.
inline constexpr int kExitFailure = 1;

// Runs a program's work and returns its exit code. What the work throws is
// one line on standard error, "<program>: <text>", and ends the program with
// kExitUsage (EUsageError), the error's own code (EExitError) or kExitFailure.
int runGuarded(const QString& program, const std::function<int()>& work);

enum Need { Optional, Required };

// --name VALUE, or the switch --name when valueName is empty. A required
// option that is missing reads "--name VALUE is required". help: what it
// does, for --help, which wraps it and adds "(required)" to a required one
// and, in a program with sub-commands, the commands that take it when not
// all do ("create, demo: ..."); a line break starts a new paragraph.
struct Option {
    QString name;
    QString valueName = {};
    Need need = Optional;
    QString help = {};
};

// A positional argument. `what` names it in messages: "no <what> given",
// "one <what> only: "a" and "b"". Optional ones follow the required ones.
struct Argument {
    QString name;
    QString what;
    Need need = Required;
};

// What a program, or one of its sub-commands, takes. help: what the
// sub-command does, for --help. moreArguments: how the usage line shows
// further positional arguments, which are then the program's to check;
// empty when there are none.
struct Command {
    QString name = {};
    QString help = {};
    QList<Option> options = {};
    QList<Argument> arguments = {};
    QString moreArguments = {};
};

// One exit code of a program and what it means, as --help lists it. Each
// program names its codes in an enum of its own (0, kExitFailure,
// kExitUsage, then its own) and lists them all, in order, in Help::exitCodes.
struct ExitCode {
    int code;
    QString meaning;
};

// What --help says beside the declarations: what the program does (after the
// usage lines), further notes and examples (after the options), and the
// program's table of exit codes. The prose is printed as it stands.
struct Help {
    QString about;
    QString notes = {};
    QList<ExitCode> exitCodes = {};
};

// The option every program that reads a database takes: --database PATH|URI,
// with what it means for the program.
Option databaseOption(const QString& help);

class CommandLine {
public:
    // One command without a name, or one per sub-command.
    CommandLine(QString program, Help help, QList<Command> commands);

    // The text --help prints.
    QString helpText() const;

    // Parses the arguments after the program's name. Returns false when
    // --help or --version was answered on standard output. Throws
    // EUsageError for an unknown command or option, an option missing its
    // value or given twice, a value given to a switch, a missing required
    // option or argument, and an argument too many.
    bool parse(const QStringList& arguments);

    // The chosen sub-command; empty for a program without sub-commands.
    QString command() const { return m_command; }
    bool isSet(const QString& option) const;
    // The option's value; empty when the option was not given.
    QString value(const QString& option) const;
    // The option's value as a whole number from min to max; fallback when
    // the option was not given. Throws EUsageError for any other text.
    qint64 number(const QString& option, qint64 min, qint64 max, qint64 fallback) const;
    // The positional arguments, in order.
    QStringList arguments() const { return m_arguments; }
    // One positional argument; empty when not given.
    QString argument(qsizetype index) const { return m_arguments.value(index); }

private:
    QString m_program;
    Help m_help;
    QList<Command> m_commands;
    QString m_command;
    QHash<QString, QString> m_given;  // a switch has an empty value
    QStringList m_arguments;
};

// One line on standard error, "<program>: text", also for a text of several
// lines (an engine's message): its lines are joined with spaces.
void note(const QString& program, const QString& text);

}  // namespace cli
