/*
 * Lists the serial ports in number-aware order and runs the download button's fixed sequence on a
 * TComm.
 */
#include "PortPage.h"

#include "TComm.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <utility>

namespace download {

QStringList listPorts()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        names << info.systemLocation();
    // ttyS2 before ttyS10: by the name without its trailing number, then the number.
    const auto split = [](const QString& s) {
        qsizetype i = s.size();
        while (i > 0 && s[i - 1].isDigit())
            --i;
        // "/dev/ttyS10" gives ("/dev/ttyS", 10); a name without trailing digits gets -1 and so
        // precedes numbered names with the same stem.
        return std::make_pair(s.left(i), i < s.size() ? s.mid(i).toLongLong() : -1LL);
    };
    std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const auto ka = split(a);
        const auto kb = split(b);
        // Keys can tie through leading zeros, as in ttyS1 and ttyS01; the full text then decides.
        return ka != kb ? ka < kb : a < b;
    });
    return names;
}

OpenResult openPort(TComm& comm, const QString& text, std::function<void(const QByteArray&)> handler,
                    const std::function<void(unsigned milliseconds)>& pause)
{
    if (text.isEmpty())
        return OpenResult::NoPortChosen;
    comm.setCommName(text);
    comm.setBaudRate(115200);
    comm.setParityCheck(false);
    comm.setByteSize(TByteSize::_8);
    comm.setStopBits(TStopBits::_1);
    // Needed because StartComm returns at once on an open port and would leave the old device in
    // use.
    comm.StopComm();
    comm.StartComm();
    comm.OnReceiveData = std::move(handler);
    pause(100);
    return OpenResult::Opened;
}

}  // namespace download
