// Page 0: the port list, the download button and the download log. The
// exchange and the port live in download/; these handlers only connect them
// to the page's widgets.
#include "Unit1.h"

#include "Dialogs.h"
#include "DownloadProtocol.h"
#include "PortPage.h"
#include "TComm.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QThread>

#include <memory>

namespace {

// Deletes the window's download exchange with the window (the window holds
// it as a plain pointer).
class DownloadOwner : public QObject {
public:
    DownloadOwner(QObject* parent, download::DownloadProtocol* p) : QObject(parent), owned_(p) {}

private:
    std::unique_ptr<download::DownloadProtocol> owned_;
};

}  // namespace

void TForm1::createDownloadComponents()
{
    Comm1 = new download::TComm(this);
    Comm1->setObjectName(QStringLiteral("Comm1"));
    // The design values: CommName "COM2", 115200 8N1 and the rest are the
    // component's defaults (see TComm.h).

    Download = new download::DownloadProtocol(download::ProtocolPorts{
        [this](const std::string& line) {
            if (!Memo1)
                return;
            // The page keeps the newest line in view (see createDownloadPage).
            Memo1->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        },
        [this](const uint8_t* bytes, uint16_t count) {
            return Comm1->WriteCommData(reinterpret_cast<const char*>(bytes), count);
        },
        [](unsigned ms) { QThread::msleep(ms); },  // the window is meant to freeze meanwhile
        [this] { Comm1->PurgeComm(); },
    });
    new DownloadOwner(this, Download);
}

void TForm1::TabSheet1Show()
{
    CB_comm->clear();
    CB_comm->addItems(download::listPorts());
    CB_comm->setCurrentIndex(-1);
    CB_comm->setEditText(QString());
}

void TForm1::Button1Click()
{
    const auto result = download::openPort(
        *Comm1, CB_comm->currentText(),
        [this](const QByteArray& chunk) { ui::guarded([&] { Comm1ReceiveData(chunk); }); },
        [](unsigned ms) { QThread::msleep(ms); });
    if (result == download::OpenResult::NoPortChosen)
        ui::plainMessage(QString::fromUtf8(download::kNoPortChosen));
}

void TForm1::Comm1ReceiveData(const QByteArray& chunk)
{
    Download->Comm1ReceiveData(reinterpret_cast<const uint8_t*>(chunk.constData()),
                               static_cast<uint16_t>(chunk.size()));
}
