// velmora-simulator: plays the handheld collector's side of one download on a serial
// device, for tests and for trying the desk without a handheld (see --help).
#include "CommandLine.h"
#include "DownloadProtocol.h"
#include "Handheld.h"
#include "Translations.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const QString kProgram = QStringLiteral("velmora-simulator");

// The program's own words, translated (cli/Translations.h).
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(Simulator)
};

// Exit codes; --help says what each means.
enum ExitCode {
    ExitOk = 0,
    ExitFailure = cli::kExitFailure,
    ExitUsage = cli::kExitUsage,
};

cli::Help help()
{
    return {.about = Tr::tr("Plays the handheld collector on DEVICE (a serial port, or one end of a socat\n"
                            "pseudo-terminal pair): sends \"req\", waits for \"run\", sends one data frame,\n"
                            "waits for \"done\". Prints the log lines the desk should show for the\n"
                            "records, then the outcome.\n"
                            "\n"
                            "The records are given as triples: the device number as its 12-digit text\n"
                            "20yymmddssss or as a signed integer, the discharge count 0..65535, the\n"
                            "battery flag 0 = normal / other = warning. Without records it sends the two\n"
                            "records of the sample frame.\n"),
            .exitCodes = {{ExitOk, Tr::tr("the frame was acknowledged")},
                          {ExitFailure, Tr::tr("a wrong reply or a time-out")},
                          {ExitUsage, Tr::tr("a bad option or argument")}}};
}

// A line of the exchange or its outcome, on standard output.
void say(const std::string& line)
{
    std::printf("%s: %s\n", kProgram.toUtf8().constData(), line.c_str());
    std::fflush(stdout);
}

bool parseUnsigned(const std::string& text, long max, long& value)
{
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= 0 && value <= max;
}

// The records of the triples ID COUNT BATTERY ...
std::vector<download::ChargeRecord> recordsOf(const QStringList& triples)
{
    if (triples.size() % 3 != 0)
        throw cli::EUsageError(Tr::tr("records are triples: ID COUNT BATTERY"));
    if (std::size_t(triples.size() / 3) > download::kMaxRecordsPerFrame)
        throw cli::EUsageError(Tr::tr("a frame holds at most 255 records"));
    std::vector<download::ChargeRecord> records;
    for (qsizetype i = 0; i < triples.size(); i += 3) {
        download::ChargeRecord r;
        long count = 0;
        long battery = 0;
        if (!download::handheld::parseDeviceId(triples[i].toStdString(), r.DeviceId))
            throw cli::EUsageError(Tr::tr("not a device number: ") + triples[i]);
        if (!parseUnsigned(triples[i + 1].toStdString(), 65535, count))
            throw cli::EUsageError(Tr::tr("not a discharge count: ") + triples[i + 1]);
        if (!parseUnsigned(triples[i + 2].toStdString(), 255, battery))
            throw cli::EUsageError(Tr::tr("not a battery flag: ") + triples[i + 2]);
        r.DischargeCount = static_cast<uint16_t>(count);
        r.BatteryFlag = static_cast<uint8_t>(battery);
        records.push_back(r);
    }
    return records;
}

int play(const QStringList& args)
{
    cli::CommandLine commandLine(
        kProgram, help(),
        {{.options = {{.name = QStringLiteral("records"),
                       .valueName = QStringLiteral("N"),
                       .help = Tr::tr("send N made-up records (at most 255), in place of the triples")},
                      {.name = QStringLiteral("timeout-ms"),
                       .valueName = QStringLiteral("MS"),
                       .help = Tr::tr("how long to wait for each answer of the desk (default 10000)")},
                      {.name = QStringLiteral("quiet"), .help = Tr::tr("print only the outcome")}},
          .arguments = {{QStringLiteral("DEVICE"), QStringLiteral("device")}},
          .moreArguments = QStringLiteral("[ID COUNT BATTERY ...]")}});
    if (!commandLine.parse(args))
        return ExitOk;
    const std::string device = commandLine.argument(0).toLocal8Bit().toStdString();
    const QStringList triples = commandLine.arguments().mid(1);
    const bool generated = commandLine.isSet(QStringLiteral("records"));
    const bool quiet = commandLine.isSet(QStringLiteral("quiet"));
    const long timeoutMs = long(commandLine.number(QStringLiteral("timeout-ms"), 0, 600000, 10000));
    std::vector<download::ChargeRecord> records;
    if (generated) {
        if (!triples.isEmpty())
            throw cli::EUsageError(Tr::tr("give either --records or record triples"));
        records = download::handheld::sampleRecords(int(commandLine.number(QStringLiteral("records"), 0, 255, 0)));
    } else if (!triples.isEmpty()) {
        records = recordsOf(triples);
    } else {
        records = {{download::deviceIdOf(17, 5, 12, 23), 35, 0, 0},
                   {download::deviceIdOf(17, 11, 30, 1234), 260, 1, 0}};
    }

    std::string error;
    const int fd = download::handheld::openDevice(device, error);
    if (fd < 0)
        throw cli::EExitError(ExitFailure, QString::fromLocal8Bit(error));
    download::handheld::Options options;
    options.runTimeoutMs = static_cast<int>(timeoutMs);
    options.doneTimeoutMs = static_cast<int>(timeoutMs);
    if (!quiet)
        options.note = say;

    const auto frame = download::buildDataFrame(records);
    const auto outcome = download::handheld::playExchange(fd, frame, options);
    ::close(fd);
    if (!outcome.ok)
        throw cli::EExitError(ExitFailure, Tr::tr("FAILED: %1").arg(QString::fromStdString(outcome.message)));
    if (!quiet) {
        say(Tr::tr("the desk's log should end with:").toStdString());
        std::printf("解析接收到的数据：\n");
        for (const std::string& line : download::recordLogLines(records))
            std::printf("%s\n", line.c_str());
    }
    say(Tr::tr("OK: %1, %2 records").arg(QString::fromStdString(outcome.message)).arg(records.size()).toStdString());
    return ExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cli::installTranslations();
    return cli::runGuarded(kProgram, [&] { return play(app.arguments().mid(1)); });
}
