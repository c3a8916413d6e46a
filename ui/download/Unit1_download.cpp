// Page 0: the port list, the download button and the download log, laid out
// and handled. The exchange and the port live in download/; these handlers
// only connect them to the page's widgets.
#include "Unit1.h"

#include "Dialogs.h"
#include "DownloadProtocol.h"
#include "Layout.h"
#include "Pause.h"
#include "PendingLog.h"
#include "PortPage.h"
#include "TComm.h"
#include "TabSheet.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

namespace {

// The characters at which the log box starts a new line of its own.
bool breaksLine(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator || c == QChar(0xFDD0)
        || c == QChar(0xFDD1);
}

// The download log in Memo1, kept to the newest download::kLogLineLimit
// lines. Lines wait while the chunks at hand are handled and go into the box
// together, in one edit, once they are done: a flood of chunks then costs one
// update of the box per turn of the event loop, not five per chunk, and the
// window keeps answering. The texts are the exchange's own, line for line.
class DownloadLogSink : public QObject {
public:
    DownloadLogSink(QObject* parent, QPlainTextEdit* memo) : QObject(parent), m_memo(memo)
    {
        // The box's block limit drops the oldest lines and, unlike a plain
        // removal, frees their text; it also ends the undo history, which
        // would otherwise keep every line ever logged.
        m_memo->setMaximumBlockCount(static_cast<int>(m_pending.limit()));
    }

    void add(const std::string& line)
    {
        if (m_pending.add(line))
            QMetaObject::invokeMethod(
                this, [this] { flush(); }, Qt::QueuedConnection);
    }

    void flush()
    {
        const std::vector<std::string> lines = m_pending.take();
        if (lines.empty() || !m_memo)
            return;
        QString text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                text += QLatin1Char('\n');
            text += QString::fromUtf8(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
        }
        const int limit = static_cast<int>(m_pending.limit());
        int breaks = 0;
        for (QChar c : text)
            breaks += breaksLine(c) ? 1 : 0;
        if (breaks + 1 >= limit) {
            // Nothing of the box survives: the newest lines of the batch stand alone.
            qsizetype from = 0;
            for (int skip = breaks + 1 - limit; skip > 0; --skip) {
                while (!breaksLine(text[from]))
                    ++from;
                ++from;
            }
            m_memo->setPlainText(text.mid(from));
        } else {
            // Room first, then the new lines, so that the box's last change is
            // at its end: the view keeps following it as the lines are laid out.
            QTextDocument* log = m_memo->document();
            const int keep = limit - (breaks + 1);
            if (log->blockCount() > keep) {
                log->setMaximumBlockCount(keep);
                log->setMaximumBlockCount(limit);
            }
            m_memo->appendPlainText(text);
        }
        // The newest line in view, also where the box's line count stayed the same.
        QScrollBar* bar = m_memo->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

private:
    download::PendingLog m_pending;
    QPointer<QPlainTextEdit> m_memo;
};

// Deletes the window's download exchange with the window (the window holds
// it as a plain pointer).
class DownloadOwner : public QObject {
public:
    DownloadOwner(QObject* parent, download::DownloadProtocol* p) : QObject(parent), m_owned(p) { }

private:
    std::unique_ptr<download::DownloadProtocol> m_owned;
};

}  // namespace

void TForm1::createDownloadPage()
{
    Panel1 = ui::place<QFrame>(TabSheet1, "Panel1", QRect(0, 0, 1137, 89));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    Label2 = ui::place<QLabel>(Panel1, "Label2", QRect(16, 24, 80, 24));
    Label2->setText(QStringLiteral("端口号："));
    Label2->setFont(ui::textFont());

    CB_comm = ui::place<QComboBox>(Panel1, "CB_comm", QRect(104, 24, 145, 32));
    CB_comm->setEditable(true);
    CB_comm->setInsertPolicy(QComboBox::NoInsert);
    CB_comm->setFont(ui::textFont());
    CB_comm->setEditText(QStringLiteral("CB_comm"));

    Button1 = ui::placeButton(Panel1, "Button1", QRect(320, 24, 121, 33), QStringLiteral("数据下载"));
    Button6 = ui::placeButton(Panel1, "Button6", QRect(504, 24, 121, 33), QStringLiteral("保存"));
    Button7 = ui::placeButton(Panel1, "Button7", QRect(696, 24, 121, 33), QStringLiteral("excel输出"));

    Memo1 = ui::place<QPlainTextEdit>(TabSheet1, "Memo1", QRect(0, 96, 1097, 529));
    Memo1->setFont(ui::textFont());
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(false);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    // Without scroll bars the log must follow itself: a line added at its end
    // brings the end into view, wherever the view stood; an edit elsewhere in
    // the text leaves the view alone.
    auto changedAtEnd = std::make_shared<bool>(false);
    QTextDocument* log = Memo1->document();
    connect(log, &QTextDocument::contentsChange, this, [log, changedAtEnd](int position, int, int added) {
        *changedAtEnd = position + added >= log->characterCount() - 1;
    });
    connect(Memo1->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this, changedAtEnd](int, int max) {
        if (*changedAtEnd)
            Memo1->verticalScrollBar()->setValue(max);
    });
}

void TForm1::createDownloadComponents()
{
    Comm1 = new download::TComm(this);
    Comm1->setObjectName(QStringLiteral("Comm1"));
    // The design values: CommName "COM2", 115200 8N1 and the rest are the
    // component's defaults (see TComm.h).

    // The page keeps the newest line in view (see createDownloadPage).
    auto* log = new DownloadLogSink(this, Memo1);
    Download = new download::DownloadProtocol(download::ProtocolPorts{
        [log](const std::string& line) { log->add(line); },
        [this](const uint8_t* bytes, uint16_t count) {
            return Comm1->WriteCommData(reinterpret_cast<const char*>(bytes), count);
        },
        [](unsigned ms) { ui::pause(ms); },  // the window is meant to freeze meanwhile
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
    QObject* const window = this;
    const auto result = download::openPort(
        *Comm1, CB_comm->currentText(),
        [window, this](const QByteArray& chunk) { runGuarded(window, [&] { Comm1ReceiveData(chunk); }); },
        [](unsigned ms) { ui::pause(ms); });
    if (result == download::OpenResult::NoPortChosen)
        ui::plainMessage(QString::fromUtf8(download::kNoPortChosen));
}

void TForm1::Comm1ReceiveData(const QByteArray& chunk)
{
    Download->Comm1ReceiveData(reinterpret_cast<const uint8_t*>(chunk.constData()),
                               static_cast<uint16_t>(chunk.size()));
}
