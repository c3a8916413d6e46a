// Page 1, the information entry page: the device register (grid, bound
// fields, navigator over ADOTable1) and the customer block (three bound edits
// over the first record of ADOTable3 with its read-only and editing modes).
#include "Unit1.h"

#include "AdoTable.h"
#include "DBEdit.h"
#include "DBGrid.h"
#include "DBLookupComboBox.h"
#include "DBNavigator.h"
#include "DBRadioGroup.h"
#include "DBText.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "JpegImage.h"
#include "Layout.h"
#include "TabSheet.h"

#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>

namespace {

ui::TDBEdit* boundEdit(QWidget* parent, const char* name, const QRect& geometry, storage::TDataSource* source,
                       const char* field)
{
    auto* e = ui::placeText<ui::TDBEdit>(parent, name, geometry);
    e->setDataSource(source);
    e->setDataField(QLatin1String(field));
    return e;
}

// The customer's logo, 250 x 70, drawn unscaled from the top-left corner.
QPixmap customerLogo()
{
    QFile file(QStringLiteral(":/customer_logo.jpg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QPixmap::fromImage(ui::decodeJpeg(file.readAll()));
}

}  // namespace

void TForm1::createInfoPage()
{
    QWidget* page = TabSheet2;

    // Created in tab order within each parent: the focus chain follows creation.
    DBGrid1 = ui::placeText<ui::TDBGrid>(page, "DBGrid1", QRect(8, 16, 265, 601));
    DBGrid1->setDataSource(DataSource1);
    DBGrid1->setColumns({QStringLiteral("produ_id")}, {QStringLiteral("产品编号")});

    Panel2 = ui::place<QFrame>(page, "Panel2", QRect(280, 0, 825, 617));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);

    DBEdit2 = boundEdit(Panel2, "DBEdit2", QRect(136, 208, 537, 32), DataSource1, "tow_name");

    DBRadioGroup1 = ui::placeText<ui::TDBRadioGroup>(Panel2, "DBRadioGroup1", QRect(32, 240, 673, 57));
    DBRadioGroup1->setTitle(QStringLiteral("相位"));
    DBRadioGroup1->setItems({QStringLiteral("A 相"), QStringLiteral("B 相"), QStringLiteral("C 相")},
                            {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 3);
    DBRadioGroup1->setDataSource(DataSource1);
    DBRadioGroup1->setDataField(QStringLiteral("ABC"));

    DBEdit3 = boundEdit(Panel2, "DBEdit3", QRect(136, 8, 297, 32), DataSource3, "cust_name");

    GroupBox2 = ui::placeText<QGroupBox>(Panel2, "GroupBox2", QRect(32, 344, 665, 273));
    GroupBox2->setTitle(QStringLiteral("excel一键导入"));
    // 5 x 5 cells with one header row and one header column; always empty, no action.
    StringGrid1 = ui::placeText<QTableWidget>(GroupBox2, "StringGrid1", QRect(16, 56, 641, 153));
    StringGrid1->setRowCount(4);
    StringGrid1->setColumnCount(4);
    StringGrid1->setHorizontalHeaderLabels(QStringList(4, QString()));
    StringGrid1->setVerticalHeaderLabels(QStringList(4, QString()));
    StringGrid1->horizontalHeader()->setDefaultSectionSize(64);
    StringGrid1->horizontalHeader()->setFixedHeight(24);
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setDefaultSectionSize(24);
    StringGrid1->verticalHeader()->setFixedWidth(64);
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Button10 = ui::placeButton(GroupBox2, "Button10", QRect(392, 224, 105, 25), QStringLiteral("打开..."));
    Button11 = ui::placeButton(GroupBox2, "Button11", QRect(528, 224, 97, 25), QStringLiteral("导入"));

    DBNavigator1 = ui::place<ui::TDBNavigator>(Panel2, "DBNavigator1", QRect(32, 304, 670, 33));
    DBNavigator1->setDataSource(DataSource1);

    Button13 = ui::placeButton(Panel2, "Button13", QRect(624, 72, 81, 33), QStringLiteral("保存"));

    DBLookupComboBox1 = ui::placeText<ui::TDBLookupComboBox>(Panel2, "DBLookupComboBox1", QRect(136, 160, 193, 32));
    DBLookupComboBox1->setDataSource(DataSource1);
    DBLookupComboBox1->setDataField(QStringLiteral("line_id"));
    DBLookupComboBox1->setListSource(DataSource5);
    DBLookupComboBox1->setKeyField(QStringLiteral("line_id"));
    DBLookupComboBox1->setListField(QStringLiteral("line_name"));

    DBEdit1 = boundEdit(Panel2, "DBEdit1", QRect(136, 40, 361, 32), DataSource3, "add");
    DBEdit4 = boundEdit(Panel2, "DBEdit4", QRect(136, 72, 361, 32), DataSource3, "tel_num");
    Button12 = ui::placeButton(Panel2, "Button12", QRect(520, 72, 89, 33), QStringLiteral("编辑"));

    // Controls outside the tab order.
    Label4 = ui::placeLabel(Panel2, "Label4", QRect(24, 16, 100, 24), QStringLiteral("客户名称："));
    Label3 = ui::placeLabel(Panel2, "Label3", QRect(72, 48, 60, 24), QStringLiteral("地址："));
    Label12 = ui::placeLabel(Panel2, "Label12", QRect(72, 80, 60, 24), QStringLiteral("电话："));
    Image2 = ui::place<QLabel>(Panel2, "Image2", QRect(512, 0, 249, 73));
    Image2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image2->setScaledContents(false);
    Image2->setPixmap(customerLogo());
    Bevel4 = ui::place<QFrame>(Panel2, "Bevel4", QRect(0, 104, 713, 1));
    Bevel4->setFrameShape(QFrame::HLine);
    Bevel4->setFrameShadow(QFrame::Sunken);
    Label7 = ui::placeLabel(Panel2, "Label7", QRect(24, 112, 100, 24), QStringLiteral("产品编号："));
    DBText2 = ui::placeText<ui::TDBText>(Panel2, "DBText2", QRect(136, 112, 265, 25));
    DBText2->setDataSource(DataSource1);
    DBText2->setDataField(QStringLiteral("produ_id"));
    Label5 = ui::placeLabel(Panel2, "Label5", QRect(24, 160, 100, 24), QStringLiteral("线路名称："));
    Label6 = ui::placeLabel(Panel2, "Label6", QRect(24, 208, 100, 24), QStringLiteral("杆塔编号："));

    // The picture and the labels lie under the controls they stand beside.
    for (QWidget* w : {static_cast<QWidget*>(Image2), static_cast<QWidget*>(Bevel4)})
        w->lower();

    // The customer block starts read-only.
    DBEdit3->setEnabled(false);
    DBEdit1->setEnabled(false);
    DBEdit4->setEnabled(false);
    Button13->setEnabled(false);
}

void TForm1::cust_infoedit()
{
    DBEdit3->setEnabled(true);
    DBEdit1->setEnabled(true);
    DBEdit4->setEnabled(true);
    Button13->setEnabled(true);
    Button12->setEnabled(false);
}

void TForm1::cust_inforeadonly()
{
    DBEdit3->setEnabled(false);
    DBEdit1->setEnabled(false);
    DBEdit4->setEnabled(false);
    Button13->setEnabled(false);
    Button12->setEnabled(true);
}

// "编辑": editing mode only; the table starts editing with the first change.
void TForm1::Button12Click()
{
    cust_infoedit();
}

// "保存": posts the customer record; only a successful post returns the block
// to read-only. A failure leaves here for the default error report.
void TForm1::Button13Click()
{
    // A table that is not open is not editing either: posting it says so.
    if (!ADOTable3 || !ADOTable3->Active())
        throw storage::EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode")
                                          .arg(ADOTable3 ? ADOTable3->objectName() : QStringLiteral("ADOTable3")));
    ADOTable3->Post();
    cust_inforeadonly();
}
