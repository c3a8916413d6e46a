#include "Unit1.h"

#include <QCloseEvent>
#include <QShowEvent>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Velmora放电数采分析系统V1.0"));
}

TForm1::~TForm1() = default;

void TForm1::Button2Click() {}
void TForm1::Button5Click() {}
void TForm1::Button3Click() {}
void TForm1::Button4Click() {}
void TForm1::N1Click() {}
void TForm1::N3Click() {}
void TForm1::N5Click() {}
void TForm1::N7Click() {}
void TForm1::N9Click() {}
bool TForm1::selectPage(int) { return true; }
void TForm1::showEvent(QShowEvent* event) { QMainWindow::showEvent(event); }
void TForm1::closeEvent(QCloseEvent* event) { QMainWindow::closeEvent(event); }
void TForm1::createFrame() {}
void TForm1::createMenu() {}
void TForm1::createDownloadPage() {}
void TForm1::wireEvents() {}
