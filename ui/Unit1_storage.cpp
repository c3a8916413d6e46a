/*
 * These TForm1 methods have empty bodies, so calling them changes nothing.
 */
#include "Unit1.h"

void TForm1::createDataComponents() {}
void TForm1::FormShow() {}
void TForm1::readTxt(const QString&, QByteArray&) {}
void TForm1::linkdatebase() {}
