// The command-line layer on its own: what it accepts, the one line it gives
// for each kind of bad command line, --help and --version.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The tests below compare these texts word for word, so a change here needs one there. The text of
// code 3 is too long for one line on purpose: it makes the help wrap an exit code.
const cli::Help kHelp{
    .about = QStringLiteral("Does what a tool does."),
    .notes = QStringLiteral("Example:\n  tool --from d out\n"),
    .exitCodes = {{0, QStringLiteral("done")},
                  {1, QStringLiteral("an unexpected failure")},
                  {2, QStringLiteral("a bad option or argument")},
                  {3,
                   QStringLiteral("a failure of this tool's own whose meaning takes more words than one line of "
                                  "the help holds, so that it goes on")}}};

// A program like velmora-report: required and optional options, a switch,
// one required argument.
cli::CommandLine single()
{
    // The one command has no name, so command() stays empty after a parse. An option without .need
    // may be left out, and one without .valueName is a switch. The text of "jump" is long enough
    // to test wrapping.
    return cli::CommandLine(
        QStringLiteral("tool"), kHelp,
        {{.options = {{.name = QStringLiteral("from"),
                       .valueName = QStringLiteral("DATE"),
                       .need = cli::Required,
                       .help = QStringLiteral("first day")},
                      {.name = QStringLiteral("jump"),
                       .valueName = QStringLiteral("N"),
                       .help = QStringLiteral("an increase of at least N discharges over the period is flagged; a "
                                              "description long enough to be wrapped over several lines of the help")},
                      {.name = QStringLiteral("once"), .help = QStringLiteral("exit after the first frame")},
                      cli::databaseOption(QStringLiteral("the SQLite file or postgresql:// URI to read"))},
          .arguments = {{QStringLiteral("OUT"), QStringLiteral("workbook file")}}}});
}

// A program like velmora-dbtool: sub-commands with options of their own, one
// option taken by two of them.
cli::CommandLine withCommands()
{
    // Shared by "check" and "demo" but not by "play", so that the help has to list it once and
    // name both commands in front of its text.
    const cli::Option journal{.name = QStringLiteral("journal"),
                              .valueName = QStringLiteral("wal|delete"),
                              .help = QStringLiteral("the SQLite file's journal")};
    // TARGET is optional for "check" and required for "demo", which tests both kinds under the
    // same argument name. "play" declares no options, and .moreArguments lets it take words beyond
    // DEVICE.
    return cli::CommandLine(QStringLiteral("tool"), kHelp,
                            {{.name = QStringLiteral("check"),
                              .help = QStringLiteral("lists what is missing"),
                              .options = {cli::databaseOption(QStringLiteral("the database")), journal},
                              .arguments = {{QStringLiteral("TARGET"), QStringLiteral("database"), cli::Optional}}},
                             {.name = QStringLiteral("demo"),
                              .help = QStringLiteral("makes a demo database"),
                              .options = {{.name = QStringLiteral("readings"),
                                           .valueName = QStringLiteral("N"),
                                           .need = cli::Required,
                                           .help = QStringLiteral("the number of readings")},
                                          journal},
                              .arguments = {{QStringLiteral("TARGET"), QStringLiteral("database")}}},
                             {.name = QStringLiteral("play"),
                              .help = QStringLiteral("plays a frame"),
                              .arguments = {{QStringLiteral("DEVICE"), QStringLiteral("device")}},
                              .moreArguments = QStringLiteral("[ID COUNT BATTERY ...]")}});
}

// The message of the EUsageError that parsing throws; empty when none.
QString refusal(cli::CommandLine line, const QStringList& args)
{
    // Parsing prints when it meets --help or --version, so standard output is captured and thrown
    // away. Both ways out must end the capture, because GoogleTest allows only one at a time and
    // the next CaptureStdout() would abort the test program.
    try {
        ::testing::internal::CaptureStdout();
        // `line` is a copy, so a caller can go on using its own object after a refused parse.
        line.parse(args);
        ::testing::internal::GetCapturedStdout();
    } catch (const cli::EUsageError& e) {
        ::testing::internal::GetCapturedStdout();
        // The message is returned without a check, so each test decides how much of it to compare.
        return e.message();
    }
    // Reached when the arguments were accepted, or answered as help or version. A test that looks
    // for a text in the result then fails, since an empty string neither starts with nor contains
    // it.
    return QString();
}

// Each row holds one mistake, and the message has to quote the option, argument or command at
// fault. With sub-commands, "--database x" is refused as an unknown option rather than as a
// missing command, because options are looked up only once a command is known.
TEST(CommandLine, RefusesWithOneLineNamingTheCulprit)
{
    // `commands` picks withCommands() over single(). `says` is only the beginning of the message;
    // the common ending is checked apart in the loop, so rows do not repeat it.
    struct Case {
        const char* name;
        bool commands;
        QStringList args;
        const char* says;
    } cases[] = {
        {"unknown long option", false, {"--from", "d", "--fast", "o"}, "unknown option --fast"},
        {"unknown short option", false, {"--from", "d", "-x", "o"}, "unknown option -x"},
        {"missing value at the end", false, {"o", "--from"}, "--from needs a value"},
        {"empty value", false, {"--from", "", "o"}, "--from needs a value"},
        {"empty inline value", false, {"--from=", "o"}, "--from needs a value"},
        {"value given to a switch", false, {"--from", "d", "--once=yes", "o"}, "--once takes no value"},
        {"option twice", false, {"--from", "d", "--from", "e", "o"}, "--from given twice"},
        {"switch twice", false, {"--from", "d", "--once", "--once", "o"}, "--once given twice"},
        {"required option missing", false, {"o"}, "--from DATE is required"},
        {"required argument missing", false, {"--from", "d"}, "no workbook file given"},
        {"argument too many", false, {"--from", "d", "a", "b"}, "one workbook file only: \"a\" and \"b\""},
        {"no command", true, {}, "no command given"},
        {"only options, no command", true, {"--database", "x"}, "unknown option --database"},
        {"unknown command", true, {"drop", "x"}, "unknown command \"drop\""},
        {"option of another command", true, {"check", "x", "--readings", "5"}, "unknown option --readings"},
        {"required option of the command", true, {"demo", "x"}, "--readings N is required"},
        {"required argument of the command", true, {"demo", "--readings", "5"}, "no database given"},
        {"optional argument too many", true, {"check", "a", "b"}, "one database only: \"a\" and \"b\""},
    };
    // The parser is built anew for every row, so nothing given in one row can count as "given
    // twice" in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = refusal(c.commands ? withCommands() : single(), c.args);
        EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.says))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral(" (see --help)"))) << message.toStdString();
        // The message goes out as one line on standard error, and scripts that read it line by
        // line would see a second line as another message.
        EXPECT_FALSE(message.contains(u'\n'));
    }
}

TEST(CommandLine, ReadsValuesSwitchesAndArguments)
{
    // One object is parsed twice in this test, which also shows that a parse starts from nothing.
    cli::CommandLine line = single();
    // The argument stands before the options, and values come both as "--from=..." and as a
    // separate word. A lone "-" is taken as a value too.
    ASSERT_TRUE(line.parse({"out.xlsx", "--from=2024-01-01", "--once", "--database", "-", "--jump", "-3"}));
    EXPECT_EQ(line.command(), QString());
    EXPECT_EQ(line.value("from"), "2024-01-01");
    EXPECT_TRUE(line.isSet("once"));
    // A switch has no value even when given, so callers must ask isSet() to tell it from a switch
    // left out.
    EXPECT_EQ(line.value("once"), QString());
    EXPECT_EQ(line.value("database"), "-");
    EXPECT_EQ(line.value("jump"), "-3");  // a negative number is a value, not options -3
    EXPECT_EQ(line.arguments(), QStringList{"out.xlsx"});

    // After "--" everything is an argument, also what looks like an option.
    ASSERT_TRUE(line.parse({"--from", "d", "--", "--once"}));
    // Two things are checked at once: the "--once" behind "--" did not set the switch, and the one
    // from the parse above is forgotten.
    EXPECT_FALSE(line.isSet("once"));
    EXPECT_FALSE(line.isSet("jump"));
    EXPECT_EQ(line.argument(0), "--once");
    // An index past the last argument gives an empty string, so a caller can ask for an optional
    // argument without checking the count first.
    EXPECT_EQ(line.argument(1), QString());
}

TEST(CommandLine, SubCommandTakesItsOwnOptionsAndFurtherArguments)
{
    cli::CommandLine line = withCommands();
    // TARGET is left out here, which "check" allows; the command word itself is not counted among
    // the arguments.
    ASSERT_TRUE(line.parse({"check", "--database", "x.db"}));
    EXPECT_EQ(line.command(), "check");
    EXPECT_EQ(line.value("database"), "x.db");
    EXPECT_TRUE(line.arguments().isEmpty());

    // Device numbers may be negative: they stay arguments, in order.
    ASSERT_TRUE(line.parse({"play", "/dev/ttyS0", "-17", "35", "0", "2017051200023", "-1", "1"}));
    // The same object goes from "check" to "play", so the command has to be replaced and not kept
    // from the first parse.
    EXPECT_EQ(line.command(), "play");
    // DEVICE comes first, then two groups of ID COUNT BATTERY: -17, 35, 0 and 2017051200023, -1,
    // 1. They stay strings, so an ID beyond 32 bits comes through unchanged.
    EXPECT_EQ(line.arguments(), (QStringList{"/dev/ttyS0", "-17", "35", "0", "2017051200023", "-1", "1"}));
    EXPECT_FALSE(line.isSet("database"));  // nothing left over from the parse before
}

TEST(CommandLine, NumbersInRangeOrOneLine)
{
    // The range is judged by number() and not by parse(): "ten" passes the parse and is refused
    // only when the value is asked for.
    cli::CommandLine line = single();
    ASSERT_TRUE(line.parse({"--from", "d", "o"}));
    // The last parameter is the fallback, returned because --jump is absent.
    EXPECT_EQ(line.number("jump", 1, 100, 10), 10);  // not given
    // Every range below starts at 1, so -1 can mark a refusal without being mistaken for a valid
    // result. `says` may stand anywhere in the message. With the largest qint64 as the upper limit
    // the message says "of at least 1" and leaves out the limit; the 20 digits of that row are
    // more than a qint64 holds.
    struct Case {
        const char* text;
        qint64 min, max;
        qint64 expected;  // -1: refused
        const char* says;
    } cases[] = {
        {"1", 1, 100, 1, ""},
        {"100", 1, 100, 100, ""},
        {"0", 1, 100, -1, "--jump takes a whole number from 1 to 100, not \"0\""},
        {"101", 1, 100, -1, "--jump takes a whole number from 1 to 100"},
        {"ten", 1, 100, -1, "not \"ten\""},
        {"1.5", 1, 100, -1, "not \"1.5\""},
        {"99999999999999999999", 1, std::numeric_limits<qint64>::max(), -1, "of at least 1, not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsed outside the try block, so a refusal by parse() cannot pass for one by number().
        ASSERT_TRUE(line.parse({"--from", "d", "--jump", c.text, "o"}));
        try {
            // This also catches a missing refusal: if "0" were accepted, number() would return 0
            // and the comparison with -1 would fail.
            EXPECT_EQ(line.number("jump", c.min, c.max, 10), c.expected);
        } catch (const cli::EUsageError& e) {
            // A refusal is right only in the rows marked -1; for "100" an exception arrives here
            // and fails against the expected 100.
            EXPECT_EQ(c.expected, -1);
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.message().toStdString();
        }
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput)
{
    // The literals are joined by the compiler, so VELMORA_VERSION has to be defined as a quoted
    // string.
    const QString version = QStringLiteral("tool " VELMORA_VERSION "\n");
    // Some rows leave out required things, such as --from or the TARGET of "demo", to show that a
    // request for help is answered before those are missed.
    struct Case {
        const char* name;
        bool commands;
        QStringList args;
        bool help;  // else the version
    } cases[] = {
        {"help without the required option", false, {"--help"}, true},
        {"short help", false, {"-h"}, true},
        {"help among other options", false, {"o", "--once", "--help"}, true},
        {"version", false, {"--version"}, false},
        {"help before a command", true, {"--help"}, true},
        {"help after a command", true, {"demo", "--help"}, true},
        {"version before a command", true, {"--version"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a variable because helpText() is asked of the same object after the parse.
        cli::CommandLine line = c.commands ? withCommands() : single();
        ::testing::internal::CaptureStdout();
        // The result is stored and checked only after the capture has ended, so that a failure
        // message of the test does not land in the captured text.
        const bool parsed = line.parse(c.args);
        const QString out = QString::fromStdString(::testing::internal::GetCapturedStdout());
        // Help given after a command is the whole program's help, the same text as without a
        // command.
        EXPECT_EQ(out, c.help ? line.helpText() : version);
        // Comparing with helpText() alone would pass if both were empty; the fixed beginning rules
        // that out.
        EXPECT_TRUE(out.startsWith(c.help ? QStringLiteral("usage: tool ") : version)) << out.toStdString();
        // False tells the program that the command line is already answered and that it should end
        // without doing its work.
        EXPECT_FALSE(parsed);
    }
    // A bad option is reported even beside --help: the user learns which one.
    EXPECT_TRUE(refusal(single(), {"--fast", "--help"}).startsWith("unknown option --fast"));
}

// The text of one section of a help text ("options:", "exit codes:"), up to
// the next blank line.
QString section(const QString& help, const QString& title)
{
    // The line break on each side makes sure that the title fills a line, so the same words inside
    // a description do not match.
    const qsizetype at = help.indexOf(u'\n' + title + u'\n');
    if (at < 0)
        return QString();
    // The 2 skips the line breaks before and after the title: found at 10, "options:" has 8
    // characters, so the body starts at 20.
    const qsizetype from = at + title.size() + 2;
    const qsizetype end = help.indexOf(QStringLiteral("\n\n"), from);
    // The 1 keeps the line break of the last body line. Without a blank line after it the section
    // runs to the end of the help, which is how the exit codes are read.
    return help.mid(from, end < 0 ? -1 : end - from + 1);
}

// Words as they read, whatever the line breaks and the columns.
QString words(const QString& text)
{
    // Every run of white space becomes one space, so "first day\n      (required)" reads "first
    // day (required)" and the tests do not depend on where a line was broken.
    return text.simplified();
}

TEST(CommandLine, HelpIsMadeOfTheDeclarations)
{
    // Both shapes of program run through the same checks; only the expected options differ.
    for (const bool commands : {false, true}) {
        SCOPED_TRACE(commands ? "with commands" : "one command");
        const cli::CommandLine line = commands ? withCommands() : single();
        const QString help = line.helpText();
        const QString options = section(help, QStringLiteral("options:"));
        // This is what forces the long texts of "jump" and of exit code 3 to wrap.
        for (const QString& l : help.split(u'\n'))
            EXPECT_LE(l.size(), 79) << l.toStdString();

        // Every option once, with its value and its description; a required
        // one says so, and so does one that not every command takes.
        struct Expected {
            // The name together with its value, as it stands at the start of an entry in the
            // options section.
            const char* option;
            const char* says;
        };
        // With sub-commands each text starts with the commands that take the option, as in "check,
        // demo: ", and a shared option is still one entry. A program with one command has no such
        // beginning.
        const QList<Expected> expected = commands
            ? QList<Expected>{{"--database PATH|URI", "check: the database"},
                              {"--journal wal|delete", "check, demo: the SQLite file's journal"},
                              {"--readings N", "demo: the number of readings (required)"}}
            : QList<Expected>{{"--from DATE", "first day (required)"},
                              {"--jump N",
                               "an increase of at least N discharges over the period is flagged; "
                               "a description long enough to be wrapped over several lines of "
                               "the help"},
                              {"--once", "exit after the first frame"},
                              {"--database PATH|URI", "the SQLite file or postgresql:// URI to read"}};
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.option);
            // The name is followed by a space when the description shares its line and by a line
            // break when it starts on the next, so both are counted and the sum must be 1.
            EXPECT_EQ(options.count(QStringLiteral("  %1 ").arg(e.option))
                          + options.count(QStringLiteral("  %1\n").arg(e.option)),
                      1)
                << options.toStdString();
            EXPECT_TRUE(words(options).contains(QStringLiteral("%1 %2").arg(e.option, e.says)))
                << options.toStdString();
        }
        // Neither option is declared by the test programs; the command-line layer adds both
        // itself.
        EXPECT_TRUE(words(options).contains(QStringLiteral("-h, --help this text --version the program's version")));

        // The program's prose and its exit codes, each code on a line of its own.
        EXPECT_TRUE(help.contains(QStringLiteral("\nDoes what a tool does.\n")));
        // The notes keep their own line breaks and indents, so an example stays as it was typed.
        EXPECT_TRUE(help.contains(QStringLiteral("\nExample:\n  tool --from d out\n")));
        const QString exits = section(help, QStringLiteral("exit codes:"));
        // Only the start of code 3 is compared here, because its text wraps; its end is checked
        // below through words().
        EXPECT_TRUE(exits.startsWith(QStringLiteral("  0  done\n  1  an unexpected failure\n  2  a bad option or "
                                                    "argument\n  3  a failure")))
            << exits.toStdString();
        EXPECT_TRUE(words(exits).endsWith(QStringLiteral("so that it goes on")));
        // The exit codes come last in the help. The comparison relies on section() keeping the
        // final line break.
        EXPECT_TRUE(help.endsWith(exits));
    }
}

// A program like velmora-web: a command without a name (serving) beside a
// named one.
TEST(CommandLine, NamelessCommandIsTheOneMeantWhenNoneIsGiven)
{
    // Taken by both commands, so that it must be accepted with and without the command word.
    const cli::Option file{.name = QStringLiteral("file"), .valueName = QStringLiteral("FILE"),
                           .help = QStringLiteral("the file")};
    cli::CommandLine line(QStringLiteral("tool"), kHelp,
                          {{.help = QStringLiteral("serves"),
                            .options = {{.name = QStringLiteral("listen"), .valueName = QStringLiteral("ADDR"),
                                         .help = QStringLiteral("where")},
                                        file}},
                           {.name = QStringLiteral("user"),
                            .help = QStringLiteral("adds a user"),
                            .options = {file},
                            .arguments = {{QStringLiteral("NAME"), QStringLiteral("user name")}}}});
    // An empty command line is accepted here, while withCommands(), where each command has a name,
    // refuses it with "no command given".
    ASSERT_TRUE(line.parse({}));
    EXPECT_EQ(line.command(), QString());
    // A first word that is an option leads to the nameless command, so its options need no command
    // word before them.
    ASSERT_TRUE(line.parse({"--listen", "a", "--file", "f"}));
    EXPECT_EQ(line.command(), QString());
    EXPECT_EQ(line.value("listen"), "a");
    ASSERT_TRUE(line.parse({"user", "x", "--file", "f"}));
    EXPECT_EQ(line.command(), "user");
    EXPECT_EQ(line.arguments(), QStringList{"x"});
    // --listen belongs to the nameless command only and is unknown once "user" is named.
    EXPECT_TRUE(refusal(line, {"user", "x", "--listen", "a"}).contains("--listen"));
    // The nameless command takes no arguments, so a stray first word is reported as a mistyped
    // command.
    EXPECT_TRUE(refusal(line, {"serve"}).contains("unknown command \"serve\""));

    const QString help = line.helpText();
    // The nameless command's usage has nothing between the program and its options. Further usage
    // lines are indented by 7 spaces, the width of "usage: ".
    EXPECT_TRUE(help.startsWith("usage: tool [--listen ADDR] [--file FILE]\n       tool user NAME [--file FILE]\n"))
        << help.toStdString();
    // Names are padded to the longest, here the 6 characters of "(none)", and two spaces follow:
    // "user" gets four in all.
    EXPECT_TRUE(section(help, QStringLiteral("commands:")).startsWith("  (none)  serves\n  user    adds a user\n"))
        << help.toStdString();
    EXPECT_TRUE(help.contains("where")) << help.toStdString();
    // "(none)" is a label for the commands section only; an option of the nameless command alone
    // is described without it.
    EXPECT_FALSE(help.contains("(none): ")) << help.toStdString();
}

TEST(CommandLine, HelpShowsEachCommandsUsageAndWhatItDoes)
{
    // Arguments come before options in a usage line, optional ones stand in brackets, and the text
    // of .moreArguments is shown as declared.
    const QString help = withCommands().helpText();
    EXPECT_TRUE(
        help.startsWith(QStringLiteral("usage: tool check [TARGET] [--database PATH|URI] [--journal wal|delete]\n"
                                       "       tool demo TARGET --readings N [--journal wal|delete]\n"
                                       "       tool play DEVICE [ID COUNT BATTERY ...]\n")))
        << help.toStdString();
    EXPECT_TRUE(section(help, QStringLiteral("commands:"))
                    .startsWith(QStringLiteral("  check  lists what is missing\n  demo   makes a demo database\n"
                                               "  play   plays a frame\n")))
        << help.toStdString();
    EXPECT_TRUE(single().helpText().startsWith(
        QStringLiteral("usage: tool OUT --from DATE [--jump N] [--once] [--database PATH|URI]\n")));
    // With a single nameless command there is nothing to choose from, so the section is left out.
    EXPECT_FALSE(single().helpText().contains(QStringLiteral("commands:")));
}

TEST(CommandLine, NoteIsOneLineForAMessageOfSeveralLines)
{
    ::testing::internal::CaptureStderr();
    // The input mixes "\n", "\r\n", an empty line, indents and a final line break. Each run in
    // between becomes one space, and exactly one line break ends the output.
    cli::note(QStringLiteral("tool"), QStringLiteral("could not connect:\n  server closed\r\n\n  the connection\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tool: could not connect: server closed the connection\n");
}

}  // namespace
