/*
 * Parses a program's arguments against its declared commands and options, builds the help text
 * from the same declarations, and turns exceptions into one line on standard error and an exit
 * code. parse() picks a command, lets QCommandLineParser read the remaining arguments with that
 * command's options, then applies checks of its own and stores the result. isSet(), value(),
 * number() and arguments() read that result, so parse() has to run first. helpText() needs only
 * what the constructor was given, so parse() can call it before a result exists. Bad input
 * surfaces as EUsageError, which runGuarded() reports when the work runs inside it.
 */
#include "CommandLine.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace cli {

namespace {

const QLatin1String kEndOfOptions("--");

// A negative number ("-5", a device number) is a value; QCommandLineParser
// would read it as the short options 5... . It passes the parser masked.
const QChar kMask(u'\x01');

// Looks at the first two characters only: "-5" and "-5x" count as values, while "-" and "-.5" do
// not.
bool isNegativeNumber(const QString& a)
{
    return a.size() > 1 && a[0] == u'-' && a[1].isDigit();
}

// Drops one leading mask; text that was never masked comes back unchanged, so it can be applied to
// any value or argument.
QString unmask(QString a)
{
    if (a.startsWith(kMask))
        a.remove(0, 1);
    return a;
}

QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The pointer refers into command.options. Null means the command does not declare the name, which
// is also the answer for help and version, since parse() adds those itself.
const Option* findOption(const Command& command, const QString& name)
{
    for (const Option& o : command.options)
        if (o.name == name)
            return &o;
    return nullptr;
}

// Why QCommandLineParser refused the arguments, in our words: its own text
// is in Qt's wording and does not say which rule was broken.
QString refusal(const QCommandLineParser& parser, const QStringList& args, const Command& command)
{
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("unknown option %1").arg(dashed(parser.unknownOptionNames().constFirst()));
    // The names are all known here, so what remains is a value too many or one missing. The walk
    // stops at "--", after which everything is positional.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == kEndOfOptions)
            break;
        if (!a.startsWith(kEndOfOptions))
            continue;
        const qsizetype eq = a.indexOf(u'=');
        // For "--from=x", eq is 6 and mid(2, 4) gives "from".
        const QString name = eq < 0 ? a.mid(2) : a.mid(2, eq - 2);
        const Option* option = findOption(command, name);
        const bool takesValue = option && !option->valueName.isEmpty();
        if (!takesValue && eq >= 0)
            return QStringLiteral("%1 takes no value").arg(dashed(name));
        // The increment also steps over the option's value, so a value that itself starts with
        // "--" is not examined as an option. For a last argument "--from", i reaches args.size()
        // and the value is missing.
        if (takesValue && eq < 0 && ++i == args.size())
            return QStringLiteral("%1 needs a value").arg(dashed(name));
    }
    return parser.errorText();
}

// The width of the help text, and the widest option before its description
// moves to a line of its own.
constexpr int kWidth = 79;
constexpr int kWidestOption = 22;

// Columns a text takes in a terminal: Chinese and other wide characters two.
int width(const QString& text)
{
    // Counts UTF-16 units, so a character outside the basic plane, stored as two surrogates, comes
    // to two columns.
    int n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
            || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
            || (u >= 0xFFE0 && u <= 0xFFE6);
        n += wide ? 2 : 1;
    }
    return n;
}

// Appends `left`, then the words of `text` from `column` on, wrapped at
// kWidth; a line break in `text` starts a new paragraph at the column. A left
// part that reaches the column puts the text on the next line.
void appendColumns(QString& out, const QString& left, int column, const QString& text)
{
    const QString indent(column, u' ');
    QString line = left;
    const auto endLine = [&] {
        // Removes the padding after a left part without text, and reduces the indent of an empty
        // paragraph to an empty line.
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
        line = indent;
    };
    // Keeps at least one space between the parts: with column 9, a left part of 8 is padded by one
    // space, and one of 9 gets its own line.
    if (width(line) + 1 > column)
        endLine();
    else
        line += QString(column - width(line), u' ');
    for (const QString& paragraph : text.split(u'\n')) {
        bool lineStart = true;
        for (const QString& word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
            // The first word on a line is placed whatever its width, so a word longer than the
            // line overflows instead of being broken or producing empty lines.
            if (!lineStart && width(line) + 1 + width(word) > kWidth) {
                endLine();
                lineStart = true;
            }
            if (!lineStart)
                line += u' ';
            line += word;
            lineStart = false;
        }
        endLine();
    }
}

// Appends the words of one usage line, wrapped at kWidth; continued lines
// start under the first word after the program's name.
void appendUsage(QString& out, const QString& lead, const QStringList& words)
{
    const QString indent(width(lead), u' ');
    QString line = lead;
    bool lineStart = true;
    for (const QString& word : words) {
        if (!lineStart && width(line) + 1 + width(word) > kWidth) {
            out += line + u'\n';
            line = indent;
            lineStart = true;
        }
        if (!lineStart)
            line += u' ';
        line += word;
        lineStart = false;
    }
    out += line + u'\n';
}

QString optionWords(const Option& o)
{
    return o.valueName.isEmpty() ? QStringLiteral("--") + o.name : QStringLiteral("--%1 %2").arg(o.name, o.valueName);
}

// What the usage line shows of one command: its name, its arguments, then
// its options, the optional ones in brackets.
QStringList usageWords(const Command& command)
{
    // Each entry is one unit for appendUsage(), spaces included, so "[--database PATH|URI]" is not
    // split across two lines.
    QStringList words;
    if (!command.name.isEmpty())
        words << command.name;
    for (const Argument& a : command.arguments)
        words << (a.need == Required ? a.name : QStringLiteral("[%1]").arg(a.name));
    if (!command.moreArguments.isEmpty())
        words << command.moreArguments;
    for (const Option& o : command.options)
        words << (o.need == Required ? optionWords(o) : QStringLiteral("[%1]").arg(optionWords(o)));
    return words;
}

// A command as the help names it; the one without a name is what the
// program does when given no command.
QString commandLabel(const Command& command)
{
    return command.name.isEmpty() ? QStringLiteral("(none)") : command.name;
}

void appendParagraph(QString& out, const QString& text)
{
    if (text.isEmpty())
        return;
    // Sets a blank line before the text and makes sure it ends with a line break, so the next
    // section can start directly.
    out += u'\n' + text;
    if (!text.endsWith(u'\n'))
        out += u'\n';
}

}  // namespace

// The text is stored as UTF-8, which message() decodes again; both sides have to keep the same
// encoding.
EUsageError::EUsageError(const QString& text)
    : std::runtime_error((text + QStringLiteral(" (see --help)")).toStdString())
{ }

Option databaseOption(const QString& help)
{
    return {.name = QStringLiteral("database"), .valueName = QStringLiteral("PATH|URI"), .help = help};
}

CommandLine::CommandLine(QString program, Help help, QList<Command> commands)
    : m_program(std::move(program)), m_help(std::move(help)), m_commands(std::move(commands))
{ }

QString CommandLine::helpText() const
{
    QString out;
    // The lead of the later lines is seven spaces, as wide as "usage: ", so the program names line
    // up.
    for (qsizetype i = 0; i < m_commands.size(); ++i)
        appendUsage(out, (i == 0 ? QStringLiteral("usage: ") : QStringLiteral("       ")) + m_program + u' ',
                    usageWords(m_commands[i]));
    appendParagraph(out, m_help.about);

    const bool named = std::any_of(m_commands.cbegin(), m_commands.cend(),
                                   [](const Command& c) { return !c.name.isEmpty(); });
    if (named) {
        out += QStringLiteral("\ncommands:\n");
        int widest = 0;
        for (const Command& c : m_commands)
            widest = std::max(widest, width(commandLabel(c)));
        for (const Command& c : m_commands)
            appendColumns(out, QStringLiteral("  ") + commandLabel(c), 2 + widest + 2, c.help);
    }

    // Each option once, in the order first declared; one that not every
    // command takes says which do.
    QList<const Option*> options;
    QHash<QString, QStringList> takenBy;
    for (const Command& c : m_commands)
        for (const Option& o : c.options) {
            // The pointers refer into m_commands and are used only within this call. For a shared
            // option the first declaration supplies the value name, help and "(required)" shown.
            if (!takenBy.contains(o.name))
                options << &o;
            takenBy[o.name] << commandLabel(c);
        }
    // The four spaces stand for the room "-h, " takes, so the long names align. With nothing
    // wider, widest is 13 and column 17, which leaves two spaces after the 15 columns of the
    // --version line.
    int widest = width(QStringLiteral("    --version"));
    // The cap keeps column at 26 or less, so one very long option does not push every description
    // to the right.
    for (const Option* o : options)
        widest = std::max(widest, std::min(kWidestOption, width(optionWords(*o))));
    const int column = 2 + widest + 2;
    out += QStringLiteral("\noptions:\n");
    for (const Option* o : options) {
        QString text = o->help;
        const QStringList& commands = takenBy.value(o->name);
        // One only the nameless command takes reads as the program's own.
        const bool nameless = commands == QStringList{commandLabel(Command{})};
        if (named && commands.size() < m_commands.size() && !nameless)
            text = commands.join(QStringLiteral(", ")) + QStringLiteral(": ") + text;
        if (o->need == Required)
            text += QStringLiteral(" (required)");
        appendColumns(out, QStringLiteral("  ") + optionWords(*o), column, text);
    }
    appendColumns(out, QStringLiteral("  -h, --help"), column, QStringLiteral("this text"));
    appendColumns(out, QStringLiteral("      --version"), column, QStringLiteral("the program's version"));
    appendParagraph(out, m_help.notes);

    out += QStringLiteral("\nexit codes:\n");
    int codeWidth = 1;
    for (const ExitCode& e : m_help.exitCodes)
        codeWidth = std::max(codeWidth, width(QString::number(e.code)));
    // Codes are right-aligned: with 0 and 10 listed, codeWidth is 2, the 0 gets an extra space,
    // and the meanings start at column 6.
    for (const ExitCode& e : m_help.exitCodes)
        appendColumns(out, QStringLiteral("  %1").arg(e.code, codeWidth), 2 + codeWidth + 2, e.meaning);
    return out;
}

// m_command is set last, on success only. After an exception m_given and m_arguments may already
// hold part of the input, so the results count only when this returned true.
bool CommandLine::parse(const QStringList& given)
{
    m_command.clear();
    m_given.clear();
    m_arguments.clear();

    QStringList args;
    for (const QString& a : given)
        args << (isNegativeNumber(a) ? kMask + a : a);

    // Before a sub-command only --help and --version mean something.
    static const Command kNoCommand;
    // Stays in place when no nameless command applies and the arguments are empty or begin with an
    // option. It declares no options, so anything but help and version is refused as unknown.
    const Command* command = &kNoCommand;
    // A command without a name beside named ones is the one meant when no
    // command is given.
    const Command* unnamed = nullptr;
    for (const Command& c : m_commands)
        if (c.name.isEmpty())
            unnamed = &c;
    // A sole nameless command owns all arguments, so a first argument such as "out.xlsx" is not
    // looked up as a command name.
    if (m_commands.size() == 1 && unnamed) {
        command = unnamed;
    } else if (unnamed && (args.isEmpty() || args.constFirst().startsWith(u'-'))) {
        command = unnamed;
    } else if (!args.isEmpty() && !args.constFirst().startsWith(u'-')) {
        // Taken off the list so that the parser does not report it as a positional argument. A
        // masked number can land here too, hence the unmask() in the message.
        const QString name = args.takeFirst();
        command = nullptr;
        for (const Command& c : m_commands)
            if (c.name == name)
                command = &c;
        if (!command)
            throw EUsageError(QStringLiteral("unknown command \"%1\"").arg(unmask(name)));
    }

    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOption(help);
    parser.addOption(version);
    // An empty value name makes the option a switch for QCommandLineParser.
    for (const Option& o : command->options)
        parser.addOption(QCommandLineOption(o.name, QString(), o.valueName));
    // QCommandLineParser skips the first argument, the program's name.
    if (!parser.parse(QStringList{m_program} + args))
        throw EUsageError(refusal(parser, args, *command));

    // optionNames() repeats a name for each time it was given, which the count relies on. Names
    // are compared as typed, so "-h --help" is not a repetition.
    const QStringList named = parser.optionNames();
    for (const QString& name : named)
        if (named.count(name) > 1)
            throw EUsageError(QStringLiteral("%1 given twice").arg(dashed(name)));
    // Answered before the checks for a command and for required options, so help works without
    // them. An unknown or repeated option has already thrown by now.
    if (parser.isSet(help)) {
        std::fputs(helpText().toUtf8().constData(), stdout);
        std::fflush(stdout);
        return false;
    }
    if (parser.isSet(version)) {
        std::fputs(QStringLiteral("%1 %2\n").arg(m_program, QStringLiteral(VELMORA_VERSION)).toUtf8().constData(),
                   stdout);
        std::fflush(stdout);
        return false;
    }
    // Compares addresses, not contents: a declared nameless command may be just as empty and is
    // still a valid choice.
    if (command == &kNoCommand)
        throw EUsageError(QStringLiteral("no command given"));

    for (const Option& o : command->options) {
        if (!parser.isSet(o.name)) {
            if (o.need == Required)
                throw EUsageError(QStringLiteral("--%1 %2 is required").arg(o.name, o.valueName).trimmed());
            continue;
        }
        // Undoes the mask of "--offset -5". In "--offset=-5" the argument starts with two dashes,
        // so it was never masked.
        const QString value = o.valueName.isEmpty() ? QString() : unmask(parser.value(o.name));
        // Catches "--from=" and an empty argument after the option. An empty entry in m_given
        // therefore means a switch.
        if (!o.valueName.isEmpty() && value.isEmpty())
            throw EUsageError(QStringLiteral("--%1 needs a value").arg(o.name));
        m_given.insert(o.name, value);
    }

    for (const QString& a : parser.positionalArguments())
        m_arguments << unmask(a);
    const QList<Argument>& declared = command->arguments;
    // Starts at the first declared argument that was not filled: with two declared and one given,
    // i is 1. An optional one is passed over.
    for (qsizetype i = m_arguments.size(); i < declared.size(); ++i)
        if (declared[i].need == Required)
            throw EUsageError(QStringLiteral("no %1 given").arg(declared[i].what));
    if (m_arguments.size() > declared.size() && command->moreArguments.isEmpty()) {
        if (declared.isEmpty())
            throw EUsageError(QStringLiteral("unexpected argument \"%1\"").arg(m_arguments.constFirst()));
        // Names the last argument that fits and the first one too many. The multi-argument arg()
        // substitutes in one pass, so a "%1" typed by the user stays as it is.
        throw EUsageError(
            QStringLiteral("one %1 only: \"%2\" and \"%3\"")
                .arg(declared.constLast().what, m_arguments[declared.size() - 1], m_arguments[declared.size()]));
    }
    m_command = command->name;
    return true;
}

bool CommandLine::isSet(const QString& option) const
{
    return m_given.contains(option);
}

QString CommandLine::value(const QString& option) const
{
    return m_given.value(option);
}

// Both bounds are inclusive. The fallback is returned without a range check, so a caller may use a
// value outside the range to recognise "not given".
qint64 CommandLine::number(const QString& option, qint64 min, qint64 max, qint64 fallback) const
{
    if (!isSet(option))
        return fallback;
    const QString text = value(option);
    bool ok = false;
    // ok turns false for text such as "12x" and for numbers that do not fit 64 bits, so both end
    // in the messages below.
    const qint64 n = text.toLongLong(&ok);
    if (ok && n >= min && n <= max)
        return n;
    // The largest qint64 stands for "no upper limit", and the message then leaves the bound out.
    if (max == std::numeric_limits<qint64>::max())
        throw EUsageError(QStringLiteral("--%1 takes a whole number of at least %2, not \"%3\"")
                              .arg(option, QString::number(min), text));
    throw EUsageError(QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                          .arg(option, QString::number(min), QString::number(max), text));
}

int runGuarded(const QString& program, const std::function<int()>& work)
{
    // The two specific types derive from std::exception, so their handlers have to come before the
    // general one, or their exit codes would be lost.
    try {
        return work();
    } catch (const EUsageError& e) {
        note(program, e.message());
        return kExitUsage;
    } catch (const EExitError& e) {
        note(program, e.message());
        return e.exitCode();
    } catch (const std::exception& e) {
        note(program, QString::fromUtf8(e.what()));
        return kExitFailure;
    }
}

void note(const QString& program, const QString& text)
{
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.trimmed();
    // Lines of spaces alone pass SkipEmptyParts and become empty only by trimming; left in, they
    // would add extra spaces to the joined line.
    lines.removeAll(QString());
    std::fputs(QStringLiteral("%1: %2\n").arg(program, lines.join(u' ')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

}  // namespace cli
