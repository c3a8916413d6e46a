// The logic of the download page, free of widgets: the port list shown in the
// port box and the steps of the download button. The window's handlers call
// these and only show what they return.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace download {

class TComm;

// The message shown when the download button is pressed with no port chosen.
inline const char* const kNoPortChosen = "没有选定端口";

// The machine's serial ports as names StartComm accepts (device paths such as
// /dev/ttyS0, /dev/ttyUSB0), in a stable order; empty when there are none.
QStringList listPorts();

enum class OpenResult { Opened, NoPortChosen };

// The download button: with an empty text nothing happens and NoPortChosen is
// returned (the window shows kNoPortChosen). Otherwise sets CommName to the
// text as it stands, sets the four line settings, stops and starts the port
// (even when the same port is open), binds the receive handler and pauses
// 100 ms through the given operation. A failed start throws ECommsError and
// leaves the port closed; the handler is then not bound and there is no pause.
// The download state is not touched.
OpenResult openPort(TComm& comm, const QString& text, std::function<void(const QByteArray&)> handler,
                    const std::function<void(unsigned milliseconds)>& pause);

}  // namespace download
