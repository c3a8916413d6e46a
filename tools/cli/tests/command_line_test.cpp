// The command-line layer on its own: what it accepts, the one line it gives
// for each kind of bad command line, --help and --version.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

const QString kHelp = QStringLiteral("usage: tool ...\n\nexit codes:\n  2  a bad option\n");

// A program like velmora-report: required and optional options, a switch,
// one required argument.
cli::CommandLine single()
{
    return cli::CommandLine(QStringLiteral("tool"), kHelp,
                            {{.options = {{QStringLiteral("from"), QStringLiteral("DATE"), cli::Required},
                                          {QStringLiteral("jump"), QStringLiteral("N")},
                                          {QStringLiteral("once")},
                                          cli::databaseOption()},
                              .arguments = {{QStringLiteral("OUT"), QStringLiteral("workbook file")}}}});
}

// A program like dbtool: sub-commands with options of their own.
cli::CommandLine withCommands()
{
    return cli::CommandLine(QStringLiteral("tool"), kHelp,
                            {{.name = QStringLiteral("check"),
                              .options = {cli::databaseOption()},
                              .arguments = {{QStringLiteral("TARGET"), QStringLiteral("database"), cli::Optional}}},
                             {.name = QStringLiteral("demo"),
                              .options = {{QStringLiteral("readings"), QStringLiteral("N"), cli::Required}},
                              .arguments = {{QStringLiteral("TARGET"), QStringLiteral("database")}}},
                             {.name = QStringLiteral("play"),
                              .arguments = {{QStringLiteral("DEVICE"), QStringLiteral("device")}},
                              .moreArguments = true}});
}

// The message of the EUsageError that parsing throws; empty when none.
QString refusal(cli::CommandLine line, const QStringList& args)
{
    try {
        ::testing::internal::CaptureStdout();
        line.parse(args);
        ::testing::internal::GetCapturedStdout();
    } catch (const cli::EUsageError& e) {
        ::testing::internal::GetCapturedStdout();
        return e.message();
    }
    return QString();
}

TEST(CommandLine, RefusesWithOneLineNamingTheCulprit)
{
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = refusal(c.commands ? withCommands() : single(), c.args);
        EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.says))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral(" (see --help)"))) << message.toStdString();
        EXPECT_FALSE(message.contains(u'\n'));
    }
}

TEST(CommandLine, ReadsValuesSwitchesAndArguments)
{
    cli::CommandLine line = single();
    ASSERT_TRUE(line.parse({"out.xlsx", "--from=2024-01-01", "--once", "--database", "-", "--jump", "-3"}));
    EXPECT_EQ(line.command(), QString());
    EXPECT_EQ(line.value("from"), "2024-01-01");
    EXPECT_TRUE(line.isSet("once"));
    EXPECT_EQ(line.value("once"), QString());
    EXPECT_EQ(line.value("database"), "-");
    EXPECT_EQ(line.value("jump"), "-3");  // a negative number is a value, not options -3
    EXPECT_EQ(line.arguments(), QStringList{"out.xlsx"});

    // After "--" everything is an argument, also what looks like an option.
    ASSERT_TRUE(line.parse({"--from", "d", "--", "--once"}));
    EXPECT_FALSE(line.isSet("once"));
    EXPECT_FALSE(line.isSet("jump"));
    EXPECT_EQ(line.argument(0), "--once");
    EXPECT_EQ(line.argument(1), QString());
}

TEST(CommandLine, SubCommandTakesItsOwnOptionsAndFurtherArguments)
{
    cli::CommandLine line = withCommands();
    ASSERT_TRUE(line.parse({"check", "--database", "x.db"}));
    EXPECT_EQ(line.command(), "check");
    EXPECT_EQ(line.value("database"), "x.db");
    EXPECT_TRUE(line.arguments().isEmpty());

    // Device numbers may be negative: they stay arguments, in order.
    ASSERT_TRUE(line.parse({"play", "/dev/ttyS0", "-17", "35", "0", "2017051200023", "-1", "1"}));
    EXPECT_EQ(line.command(), "play");
    EXPECT_EQ(line.arguments(), (QStringList{"/dev/ttyS0", "-17", "35", "0", "2017051200023", "-1", "1"}));
    EXPECT_FALSE(line.isSet("database"));  // nothing left over from the parse before
}

TEST(CommandLine, NumbersInRangeOrOneLine)
{
    cli::CommandLine line = single();
    ASSERT_TRUE(line.parse({"--from", "d", "o"}));
    EXPECT_EQ(line.number("jump", 1, 100, 10), 10);  // not given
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
        ASSERT_TRUE(line.parse({"--from", "d", "--jump", c.text, "o"}));
        try {
            EXPECT_EQ(line.number("jump", c.min, c.max, 10), c.expected);
        } catch (const cli::EUsageError& e) {
            EXPECT_EQ(c.expected, -1);
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.message().toStdString();
        }
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput)
{
    struct Case {
        const char* name;
        bool commands;
        QStringList args;
        QString out;
    } cases[] = {
        {"help without the required option", false, {"--help"}, kHelp},
        {"short help", false, {"-h"}, kHelp},
        {"help among other options", false, {"o", "--once", "--help"}, kHelp},
        {"version", false, {"--version"}, QStringLiteral("tool " VELMORA_VERSION "\n")},
        {"help before a command", true, {"--help"}, kHelp},
        {"help after a command", true, {"demo", "--help"}, kHelp},
        {"version before a command", true, {"--version"}, QStringLiteral("tool " VELMORA_VERSION "\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::CommandLine line = c.commands ? withCommands() : single();
        ::testing::internal::CaptureStdout();
        const bool parsed = line.parse(c.args);
        EXPECT_EQ(QString::fromStdString(::testing::internal::GetCapturedStdout()), c.out);
        EXPECT_FALSE(parsed);
    }
    // A bad option is reported even beside --help: the user learns which one.
    EXPECT_TRUE(refusal(single(), {"--fast", "--help"}).startsWith("unknown option --fast"));
}

TEST(CommandLine, NoteIsOneLineForAMessageOfSeveralLines)
{
    ::testing::internal::CaptureStderr();
    cli::note(QStringLiteral("tool"), QStringLiteral("could not connect:\n  server closed\r\n\n  the connection\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tool: could not connect: server closed the connection\n");
}

}  // namespace
