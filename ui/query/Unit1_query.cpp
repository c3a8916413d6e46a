// Page 2: the record query with its filters, the result grid and the export.
// The handlers stay thin; the rules live in records/.
#include "Unit1.h"

#include "AdoQuery.h"
#include "ChargeQuery.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "QueryWidgets.h"
#include "TabSheet.h"
#include "XlsxExport.h"

#include "AdoConnection.h"

#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>

namespace {

QFont pageFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(19);
    return f;
}

QLabel* fixedLabel(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    return l;
}

template <class W>
W* placed(W* w, const char* name, QRect geometry)
{
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

// Runs a handler under the default error report (an exception never leaves a
// slot). While the window is being destroyed its children still move the
// focus (and fire "enter"): by then the object is no longer a TForm1 and the
// handler must not run.
template <class F>
auto guard(QObject* window, F f)
{
    return [window, f] {
        if (qobject_cast<TForm1*>(window))
            ui::guarded(f);
    };
}

}  // namespace

void TForm1::createQueryPage()
{
    if (GroupBox1)
        return;
    QWidget* page = TabSheet3;
    if (!page) {
        // A window built without its page control (tests of this page alone).
        page = new QWidget(this);
        page->setObjectName(QStringLiteral("TabSheet3"));
        page->setGeometry(0, 0, 1105, 640);
    }

    GroupBox1 = placed(new QGroupBox(QStringLiteral("筛选条件"), page), "GroupBox1", {8, 16, 1089, 153});
    GroupBox1->setFont(pageFont());
    Label8 = fixedLabel(GroupBox1, "Label8", QStringLiteral("时间从"), {16, 40, 89, 24});
    DateTimePicker1 = placed(new ui::TDateTimePicker(GroupBox1), "DateTimePicker1", {104, 40, 186, 32});
    Label9 = fixedLabel(GroupBox1, "Label9", QStringLiteral("到"), {56, 96, 41, 24});
    DateTimePicker2 = placed(new ui::TDateTimePicker(GroupBox1), "DateTimePicker2", {104, 96, 186, 32});
    Label10 = fixedLabel(GroupBox1, "Label10", QStringLiteral("线路名称"), {456, 40, 105, 24});
    ComboBox1 = placed(new ui::TEditComboBox(GroupBox1), "ComboBox1", {560, 32, 145, 32});
    ComboBox1->setEditText(records::allWord());
    Label11 = fixedLabel(GroupBox1, "Label11", QStringLiteral("杆塔编号"), {456, 96, 97, 24});
    ComboBox2 = placed(new ui::TEditComboBox(GroupBox1), "ComboBox2", {560, 88, 145, 32});
    ComboBox2->setEditText(records::allWord());
    Button9 = placed(new QPushButton(QStringLiteral("查 询"), GroupBox1), "Button9", {776, 96, 105, 33});

    DBGrid2 = placed(new ui::TRecordGrid(page), "DBGrid2", {8, 176, 1089, 449});
    DBGrid2->setFont(pageFont());
    QFont bold = pageFont();
    bold.setBold(true);
    DBGrid2->horizontalHeader()->setFont(bold);
    DBGrid2->horizontalHeader()->setMinimumSectionSize(20);
    DBGrid2->recordModel()->setColumns({
        {QStringLiteral("produ_id"), QStringLiteral("产品编号")},
        {QStringLiteral("line_id"), QStringLiteral("线路编号")},
        {QStringLiteral("line_name"), QStringLiteral("线路名称")},
        {QStringLiteral("tow_name"), QStringLiteral("杆塔编号")},
        {QStringLiteral("ABC"), QStringLiteral("相")},
        {QStringLiteral("charge_time"), QStringLiteral("放电次数")},
        {QStringLiteral("bett_con"), QStringLiteral("电池状态")},
        {QStringLiteral("take_date"), QStringLiteral("采集时间")},
    });
    const int widths[] = {150, -1, 150, 150, 50, 100, 100, -1};
    for (int c = 0; c < 8; ++c)
        if (widths[c] > 0)
            DBGrid2->setColumnWidth(c, widths[c]);
    DBGrid2->setColumnHidden(1, true);
    // The collection time takes the grid's default width for its field: room
    // for its whole text, "yyyy-MM-dd hh:mm:ss".
    DBGrid2->setColumnWidth(7, DBGrid2->fontMetrics().horizontalAdvance(
                                   QStringLiteral("0000-00-00 00:00:00")) + 16);

    Button8 = placed(new QPushButton(QStringLiteral("excel输出"), page), "Button8", {928, 112, 129, 33});
    Button8->setFont(pageFont());
    Button8->raise();  // stands over the right end of the group

    // Tab order: the group (start, end, query, line, tower), the grid, export.
    QWidget::setTabOrder(DateTimePicker1, DateTimePicker2);
    QWidget::setTabOrder(DateTimePicker2, Button9);
    QWidget::setTabOrder(Button9, ComboBox1);
    QWidget::setTabOrder(ComboBox1, ComboBox2);
    QWidget::setTabOrder(ComboBox2, DBGrid2);
    QWidget::setTabOrder(DBGrid2, Button8);

    ADOQuery1 = new storage::TADOQuery(this);
    ADOQuery1->setObjectName(QStringLiteral("ADOQuery1"));
    ADOQuery2 = new storage::TADOQuery(this);
    ADOQuery2->setObjectName(QStringLiteral("ADOQuery2"));
    ADOQuery2->setSQL(records::allRecordsText());
    ADOQuery2->setDateTimeFields(records::dateTimeFields());
    if (ADOConnection1) {
        ADOQuery1->setConnection(ADOConnection1);
        ADOQuery2->setConnection(ADOConnection1);
    }
    if (!DataSource4) {
        DataSource4 = new storage::TDataSource(this);
        DataSource4->setObjectName(QStringLiteral("DataSource4"));
    }
    DataSource4->setDataSet(ADOQuery2);
    DBGrid2->setDataSource(DataSource4);

    SaveDialog1 = new ui::TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));

    QObject* const self = this;
    connect(DateTimePicker1, &ui::TDateTimePicker::userChanged, this, guard(self, [this] { DateTimePicker1Change(); }));
    connect(DateTimePicker2, &ui::TDateTimePicker::exited, this, guard(self, [this] { DateTimePicker2Exit(); }));
    connect(ComboBox1, &ui::TEditComboBox::entered, this, guard(self, [this] { ComboBox1Enter(); }));
    connect(ComboBox1, &ui::TEditComboBox::changed, this, guard(self, [this] { ComboBox1Change(); }));
    connect(ComboBox2, &ui::TEditComboBox::entered, this, guard(self, [this] { ComboBox2Enter(); }));
    connect(ComboBox2, &ui::TEditComboBox::changed, this, guard(self, [this] { ComboBox2Change(); }));
    connect(Button9, &QPushButton::clicked, this, guard(self, [this] { Button9Click(); }));
    connect(Button8, &QPushButton::clicked, this, guard(self, [this] { Button8Click(); }));
}

void TForm1::TabSheet3Show()
{
    DateTimePicker1->setDateTime(QDateTime::currentDateTime().addDays(-90));
    DateTimePicker2->setDateTime(QDateTime::currentDateTime());
    LineFilter = records::noFilter();
    TowerFilter = records::noFilter();
    ADOQuery2->Close();
    ADOQuery2->setSQL(records::allRecordsText());
    ADOQuery2->setParameters({});
    ADOQuery2->Open();
}

namespace {

void checkDateOrder(const ui::TDateTimePicker* start, const ui::TDateTimePicker* end)
{
    if (records::datesOutOfOrder(start->DateTime(), end->DateTime()))
        ui::messageBox(QStringLiteral("开始时间大于结束时间，请重新选择！"), QStringLiteral("提示"), ui::MsgIcon::None);
}

}  // namespace

void TForm1::DateTimePicker1Change()
{
    checkDateOrder(DateTimePicker1, DateTimePicker2);
}

void TForm1::DateTimePicker2Exit()
{
    checkDateOrder(DateTimePicker1, DateTimePicker2);
}

void TForm1::ComboBox1Enter()
{
    get_combox_info(ComboBox1, ADOQuery1, QStringLiteral("tab_line_info"), QStringLiteral("line_name"));
}

void TForm1::ComboBox1Change()
{
    // A name that names no line (partial typing) leaves an id no line has:
    // the next query lists nothing, and no box interrupts the typing.
    LineFilter = records::lineFilterFor(ComboBox1->Text(), *ADOQuery1);
}

void TForm1::ComboBox2Enter()
{
    ComboBox2->setItemsKeepingText(
        records::fillList(*ADOQuery1, records::towerListQuery(LineFilter), QStringLiteral("tow_name")));
}

void TForm1::ComboBox2Change()
{
    TowerFilter = records::towerFilterFor(ComboBox2->Text());
}

void TForm1::Button9Click()
{
    ADOQuery2->Close();
    const auto query =
        records::recordQuery(DateTimePicker1->DateTime(), DateTimePicker2->DateTime(), LineFilter, TowerFilter);
    ADOQuery2->setSQL(query.sql);
    ADOQuery2->setParameters(query.values);
    ADOQuery2->Open();
}

void TForm1::get_combox_info(ui::TEditComboBox* box, storage::TADOQuery* query, const QString& table,
                             const QString& field)
{
    box->setItemsKeepingText(records::fillList(*query, {records::distinctText(table, field), {}}, field));
}

void TForm1::Button8Click()
{
    SaveDialog1->setFilter(QStringLiteral("*..xlsx|*.xlsx"));
    SaveDialog1->setTitle(QStringLiteral("文件另存为...."));
    if (!SaveDialog1->Execute())
        return;
    DBGridInFoToExcel(SaveDialog1->FileName(), DataSource4, DBGrid2);
}

void TForm1::DBGridInFoToExcel(const QString& fileName, storage::TDataSource* source, ui::TRecordGrid* grid)
{
    try {
        storage::TDataSet* ds = source ? source->DataSet() : nullptr;
        if (!ds || !ds->Active())
            throw records::EExportError(QStringLiteral("没有打开的查询结果"));
        const QStringList titles = grid ? grid->Titles() : QStringList();
        const qint64 total = ds->RecordCount();
        records::checkRowLimit(total);  // refused before anything is written
        auto* query = qobject_cast<storage::TADOQuery*>(ds);
        // The rows the grid lists and the count above are one stored result:
        // the export walks it and runs no query of its own.
        std::unique_ptr<storage::RecordCursor> cursor =
            query ? query->resultCursor() : records::walkDataSet(*ds);

        QProgressDialog progress(QStringLiteral("正在导出 %1 条记录……").arg(total), QStringLiteral("取消"), 0,
                                 int(total), this);
        progress.setWindowTitle(ui::applicationTitle());
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        progress.setAutoClose(false);
        progress.setAutoReset(false);

        ds->DisableControls();
        records::ExportOutcome outcome;
        try {
            outcome = records::writeWorkbook(fileName, titles, *cursor, total, [&](qint64 written) {
                progress.setValue(int(written));
                return !progress.wasCanceled();
            });
            cursor.reset();
            if (outcome == records::ExportOutcome::Written)
                ds->First();
        } catch (...) {
            ds->EnableControls();
            throw;
        }
        ds->EnableControls();
        progress.close();
        if (outcome == records::ExportOutcome::Written)
            ui::messageBox(QStringLiteral("导出完毕!"), QStringLiteral("提示"), ui::MsgIcon::Warning);
    } catch (const std::exception& e) {
        ui::messageBox(QStringLiteral("本机没有安装Excel.\n") + QString::fromUtf8(e.what()), QStringLiteral("错误"),
                       ui::MsgIcon::None);
    }
}
