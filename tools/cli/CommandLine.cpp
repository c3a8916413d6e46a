#include "CommandLine.h"

#include <QCommandLineParser>

#include <cstdio>
#include <limits>

namespace cli {

namespace {

const QLatin1String kEndOfOptions("--");

// A negative number ("-5", a device number) is a value; QCommandLineParser
// would read it as the short options 5... . It passes the parser masked.
const QChar kMask(u'\x01');

bool isNegativeNumber(const QString& a)
{
    return a.size() > 1 && a[0] == u'-' && a[1].isDigit();
}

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
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == kEndOfOptions)
            break;
        if (!a.startsWith(kEndOfOptions))
            continue;
        const qsizetype eq = a.indexOf(u'=');
        const QString name = eq < 0 ? a.mid(2) : a.mid(2, eq - 2);
        const Option* option = findOption(command, name);
        const bool takesValue = option && !option->valueName.isEmpty();
        if (!takesValue && eq >= 0)
            return QStringLiteral("%1 takes no value").arg(dashed(name));
        if (takesValue && eq < 0 && ++i == args.size())
            return QStringLiteral("%1 needs a value").arg(dashed(name));
    }
    return parser.errorText();
}

}  // namespace

EUsageError::EUsageError(const QString& text)
    : std::runtime_error((text + QStringLiteral(" (see --help)")).toStdString())
{ }

Option databaseOption()
{
    return {QStringLiteral("database"), QStringLiteral("PATH|URI")};
}

CommandLine::CommandLine(QString program, QString help, QList<Command> commands)
    : m_program(std::move(program)), m_help(std::move(help)), m_commands(std::move(commands))
{ }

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
    const Command* command = &kNoCommand;
    if (m_commands.size() == 1 && m_commands.constFirst().name.isEmpty()) {
        command = &m_commands.constFirst();
    } else if (!args.isEmpty() && !args.constFirst().startsWith(u'-')) {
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
    for (const Option& o : command->options)
        parser.addOption(QCommandLineOption(o.name, QString(), o.valueName));
    // QCommandLineParser skips the first argument, the program's name.
    if (!parser.parse(QStringList{m_program} + args))
        throw EUsageError(refusal(parser, args, *command));

    const QStringList named = parser.optionNames();
    for (const QString& name : named)
        if (named.count(name) > 1)
            throw EUsageError(QStringLiteral("%1 given twice").arg(dashed(name)));
    if (parser.isSet(help)) {
        std::fputs(m_help.toUtf8().constData(), stdout);
        std::fflush(stdout);
        return false;
    }
    if (parser.isSet(version)) {
        std::fputs(QStringLiteral("%1 %2\n").arg(m_program, QStringLiteral(VELMORA_VERSION)).toUtf8().constData(),
                   stdout);
        std::fflush(stdout);
        return false;
    }
    if (command == &kNoCommand)
        throw EUsageError(QStringLiteral("no command given"));

    for (const Option& o : command->options) {
        if (!parser.isSet(o.name)) {
            if (o.need == Required)
                throw EUsageError(QStringLiteral("--%1 %2 is required").arg(o.name, o.valueName).trimmed());
            continue;
        }
        const QString value = o.valueName.isEmpty() ? QString() : unmask(parser.value(o.name));
        if (!o.valueName.isEmpty() && value.isEmpty())
            throw EUsageError(QStringLiteral("--%1 needs a value").arg(o.name));
        m_given.insert(o.name, value);
    }

    for (const QString& a : parser.positionalArguments())
        m_arguments << unmask(a);
    const QList<Argument>& declared = command->arguments;
    for (qsizetype i = m_arguments.size(); i < declared.size(); ++i)
        if (declared[i].need == Required)
            throw EUsageError(QStringLiteral("no %1 given").arg(declared[i].what));
    if (m_arguments.size() > declared.size() && !command->moreArguments) {
        if (declared.isEmpty())
            throw EUsageError(QStringLiteral("unexpected argument \"%1\"").arg(m_arguments.constFirst()));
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

qint64 CommandLine::number(const QString& option, qint64 min, qint64 max, qint64 fallback) const
{
    if (!isSet(option))
        return fallback;
    const QString text = value(option);
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (ok && n >= min && n <= max)
        return n;
    if (max == std::numeric_limits<qint64>::max())
        throw EUsageError(QStringLiteral("--%1 takes a whole number of at least %2, not \"%3\"")
                              .arg(option, QString::number(min), text));
    throw EUsageError(QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                          .arg(option, QString::number(min), QString::number(max), text));
}

int runGuarded(const QString& program, const std::function<int()>& work)
{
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
    lines.removeAll(QString());
    std::fputs(QStringLiteral("%1: %2\n").arg(program, lines.join(u' ')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

}  // namespace cli
