// download-demo DEVICE [--frames N] [--no-pause]
//
// The desk's side of the download without the window: opens DEVICE as the
// download button does and prints the download log to standard output. Ends
// after N frames have been judged (default: runs until interrupted or until
// the device goes away). --no-pause skips the 1 s and 3 s waits before the
// replies. With socat and the simulator:
//   socat pty,raw,echo=0,link=/tmp/ttyA pty,raw,echo=0,link=/tmp/ttyB &
//   download-demo /tmp/ttyA --frames 1 &  simulator /tmp/ttyB --records 255
#include "DownloadProtocol.h"
#include "PortPage.h"
#include "TComm.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: download-demo DEVICE [--frames N] [--no-pause]\n");
        return 2;
    }
    long frames = -1;
    bool pauses = true;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--no-pause") == 0)
            pauses = false;
        else {
            std::fprintf(stderr, "download-demo: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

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

    long judged = 0;
    try {
        download::openPort(
            comm, QString::fromLocal8Bit(argv[1]),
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
    std::fprintf(stderr, "download-demo: listening on %s\n", argv[1]);
    QObject::connect(&comm, &download::TComm::PortLost, &app, [&] {
        std::fprintf(stderr, "download-demo: the device went away\n");
        app.exit(1);
    });
    return app.exec();
}
