// download-demo: the desk's side of the download without the window, for
// trying the exchange against the simulator (see --help).
#include "CommandLine.h"
#include "DownloadProtocol.h"
#include "PortPage.h"
#include "TComm.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <limits>

namespace {

const QString kProgram = QStringLiteral("download-demo");

const char kHelp[] = "usage: download-demo DEVICE [--frames N] [--no-pause]\n"
                     "\n"
                     "The desk's side of the download without the window: opens DEVICE as the\n"
                     "download button does and prints the download log to standard output. With\n"
                     "socat and the simulator:\n"
                     "  socat pty,raw,echo=0,link=/tmp/ttyA pty,raw,echo=0,link=/tmp/ttyB &\n"
                     "  download-demo /tmp/ttyA --frames 1 &  simulator /tmp/ttyB --records 255\n"
                     "\n"
                     "options:\n"
                     "  --frames N      end after N frames have been judged (default: run until\n"
                     "                  interrupted or until the device goes away)\n"
                     "  --no-pause      skip the 1 s and 3 s waits before the replies\n"
                     "  -h, --help      this text\n"
                     "      --version   the program's version\n"
                     "\n"
                     "exit codes:\n"
                     "  0  the frames were judged\n"
                     "  1  the port cannot be opened, or the device went away\n"
                     "  2  a bad option or argument\n";

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cli::CommandLine commandLine(
        kProgram, QString::fromUtf8(kHelp),
        {{.options = {{QStringLiteral("frames"), QStringLiteral("N")}, {QStringLiteral("no-pause")}},
          .arguments = {{QStringLiteral("DEVICE"), QStringLiteral("device")}}}});
    qint64 frames = -1;
    try {
        if (!commandLine.parse(app.arguments().mid(1)))
            return 0;
        frames = commandLine.number(QStringLiteral("frames"), 1, std::numeric_limits<qint64>::max(), frames);
    } catch (const cli::EUsageError& e) {
        cli::note(kProgram, e.message());
        return cli::kExitUsage;
    }
    const QString device = commandLine.argument(0);
    const bool pauses = !commandLine.isSet(QStringLiteral("no-pause"));

    download::TComm comm;
    comm.setObjectName(QStringLiteral("Comm1"));
    download::DownloadProtocol protocol(download::ProtocolPorts{
        [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        },
        [&](const uint8_t* b, uint16_t n) { return comm.WriteCommData(reinterpret_cast<const char*>(b), n); },
        [&](unsigned ms) {
            if (pauses)
                QThread::msleep(ms);
        },
        [&] { comm.PurgeComm(); },
    });

    qint64 judged = 0;
    try {
        download::openPort(
            comm, device,
            [&](const QByteArray& chunk) {
                const bool frame = protocol.downloadState() == download::AwaitData;
                protocol.Comm1ReceiveData(reinterpret_cast<const uint8_t*>(chunk.constData()),
                                          static_cast<uint16_t>(chunk.size()));
                if (frame && ++judged == frames)
                    QTimer::singleShot(200, &app, &QCoreApplication::quit);  // let the last reply go out
            },
            [](unsigned ms) { QThread::msleep(ms); });
    } catch (const download::ECommsError& e) {
        std::fprintf(stderr, "download-demo: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "download-demo: listening on %s\n", device.toLocal8Bit().constData());
    QObject::connect(&comm, &download::TComm::PortLost, &app, [&] {
        std::fprintf(stderr, "download-demo: the device went away\n");
        app.exit(1);
    });
    return app.exec();
}
