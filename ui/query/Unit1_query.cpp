#include "Unit1.h"

void TForm1::createQueryPage() {}
void TForm1::TabSheet3Show() {}
void TForm1::DateTimePicker1Change() {}
void TForm1::DateTimePicker2Exit() {}
void TForm1::ComboBox1Enter() {}
void TForm1::ComboBox1Change() {}
void TForm1::ComboBox2Enter() {}
void TForm1::ComboBox2Change() {}
void TForm1::Button9Click() {}
void TForm1::Button8Click() {}
void TForm1::get_combox_info(ui::TEditComboBox*, storage::TADOQuery*, const QString&, const QString&) {}
void TForm1::DBGridInFoToExcel(const QString&, storage::TDataSource*, ui::TRecordGrid*) {}
