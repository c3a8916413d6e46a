#include "Unit1.h"

void TForm1::createInfoPage() {}
void TForm1::cust_infoedit() {}
void TForm1::cust_inforeadonly() {}
void TForm1::Button12Click() {}
void TForm1::Button13Click() {}
