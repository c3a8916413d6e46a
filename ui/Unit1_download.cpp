#include "Unit1.h"

void TForm1::TabSheet1Show() {}
void TForm1::Button1Click() {}
void TForm1::Comm1ReceiveData(const QByteArray&) {}
void TForm1::createDownloadComponents() {}
