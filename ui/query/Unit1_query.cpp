// Page 2: the record query with its filters, the result grid and the export.
// The handlers stay thin; the rules live in records/.
#include "Unit1.h"

#include "AdoQuery.h"
#include "ChargeQuery.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "Layout.h"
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

// Builds the page and links its queries without opening them; TabSheet3Show does that. TabSheet3,
// ADOConnection1 and DataSource4 are used but not created here, so they must exist before the
// call. Positions inside GroupBox1 count from the group's corner, the others from the page's.
void TForm1::createQueryPage()
{
    QWidget* page = TabSheet3;

    GroupBox1 = ui::place<QGroupBox>(page, "GroupBox1", {8, 16, 1089, 153});
    GroupBox1->setTitle(QStringLiteral("筛选条件"));
    GroupBox1->setFont(ui::queryPageFont());
    Label8 = ui::place<QLabel>(GroupBox1, "Label8", {16, 40, 89, 24});
    Label8->setText(QStringLiteral("时间从"));
    DateTimePicker1 = ui::place<ui::TDateTimePicker>(GroupBox1, "DateTimePicker1", {104, 40, 186, 32});
    Label9 = ui::place<QLabel>(GroupBox1, "Label9", {56, 96, 41, 24});
    Label9->setText(QStringLiteral("到"));
    DateTimePicker2 = ui::place<ui::TDateTimePicker>(GroupBox1, "DateTimePicker2", {104, 96, 186, 32});
    Label10 = ui::place<QLabel>(GroupBox1, "Label10", {456, 40, 105, 24});
    Label10->setText(QStringLiteral("线路名称"));
    ComboBox1 = ui::place<ui::TEditComboBox>(GroupBox1, "ComboBox1", {560, 32, 145, 32});
    ComboBox1->setEditText(records::allWord());
    Label11 = ui::place<QLabel>(GroupBox1, "Label11", {456, 96, 97, 24});
    Label11->setText(QStringLiteral("杆塔编号"));
    ComboBox2 = ui::place<ui::TEditComboBox>(GroupBox1, "ComboBox2", {560, 88, 145, 32});
    ComboBox2->setEditText(records::allWord());
    Button9 = ui::place<QPushButton>(GroupBox1, "Button9", {776, 96, 105, 33});
    Button9->setText(QStringLiteral("查 询"));

    DBGrid2 = ui::place<ui::TRecordGrid>(page, "DBGrid2", {8, 176, 1089, 449});
    DBGrid2->setFont(ui::queryPageFont());
    QFont bold = ui::queryPageFont();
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
    // -1 means no width from this table: column 1 is hidden and column 7 is measured from its text
    // below. The loop's 8, this array and the column list must change together.
    const int widths[] = {150, -1, 150, 150, 50, 100, 100, -1};
    for (int c = 0; c < 8; ++c)
        if (widths[c] > 0)
            DBGrid2->setColumnWidth(c, widths[c]);
    // Hiding leaves the column in the model, so line_id still appears in Titles(), which the
    // export uses.
    DBGrid2->setColumnHidden(1, true);
    // The collection time takes the grid's default width for its field: room
    // for its whole text, "yyyy-MM-dd hh:mm:ss".
    DBGrid2->setColumnWidth(7, DBGrid2->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16);

    Button8 = ui::place<QPushButton>(page, "Button8", {928, 112, 129, 33});
    Button8->setText(QStringLiteral("excel输出"));
    Button8->setFont(ui::queryPageFont());
    Button8->raise();  // stands over the right end of the group

    // Tab order: the group (start, end, query, line, tower), the grid, export.
    QWidget::setTabOrder(DateTimePicker1, DateTimePicker2);
    // Each call places its second widget right after its first, so the chain has to be built from
    // front to back.
    QWidget::setTabOrder(DateTimePicker2, Button9);
    QWidget::setTabOrder(Button9, ComboBox1);
    QWidget::setTabOrder(ComboBox1, ComboBox2);
    QWidget::setTabOrder(ComboBox2, DBGrid2);
    QWidget::setTabOrder(DBGrid2, Button8);

    ADOQuery1 = new storage::TADOQuery(this);
    ADOQuery1->setObjectName(QStringLiteral("ADOQuery1"));
    ADOQuery2 = new storage::TADOQuery(this);
    ADOQuery2->setObjectName(QStringLiteral("ADOQuery2"));
    // ADOQuery2 feeds the grid. ADOQuery1 gets no text here because it serves the box lists and
    // the line lookup, which bring their own.
    ADOQuery2->setSQL(records::allRecordsText());
    ADOQuery2->setDateTimeFields(records::dateTimeFields());
    ADOQuery1->setConnection(ADOConnection1);
    ADOQuery2->setConnection(ADOConnection1);
    DataSource4->setDataSet(ADOQuery2);
    DBGrid2->setDataSource(DataSource4);

    SaveDialog1 = new ui::TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
}

void TForm1::TabSheet3Show()
{
    // One reading of the clock, so both pickers hold the same time of day.
    const QDateTime now = QDateTime::currentDateTime();
    // setDateTime emits no userChanged, so filling the pickers does not set off the date order
    // check.
    DateTimePicker1->setDateTime(now.addDays(-90));
    DateTimePicker2->setDateTime(now);
    // Resets the filters and leaves the text in both boxes as it is.
    LineFilter = records::noFilter();
    TowerFilter = records::noFilter();
    ADOQuery2->Close();
    ADOQuery2->setSQL(records::allRecordsText());
    // An earlier Button9Click may have left values behind, and the text for all records takes
    // none. The dates set above do not limit this list; they count from the next Button9Click.
    ADOQuery2->setParameters({});
    ADOQuery2->Open();
}

namespace {

// Warns and nothing more: the dates stay as entered and a later query still runs with them.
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
    // Refilled at each entry, so the list follows the table. The typed text and LineFilter stay as
    // they were.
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
    // The tower list depends on LineFilter, so a newly chosen line shows its towers the next time
    // this box is entered.
    ComboBox2->setItemsKeepingText(
        records::fillList(*ADOQuery1, records::towerListQuery(LineFilter), QStringLiteral("tow_name")));
}

void TForm1::ComboBox2Change()
{
    TowerFilter = records::towerFilterFor(ComboBox2->Text());
}

// Takes the line and tower from LineFilter and TowerFilter, not from the box texts, so those must
// be current before the click. The text and its values come from one recordQuery call and have to
// be set together. If Open throws, the query stays closed and the grid is empty.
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
    // The table and field names go into the SQL text itself, hence the empty value list. The field
    // is passed again to name the result column to read.
    box->setItemsKeepingText(records::fillList(*query, {records::distinctText(table, field), {}}, field));
}

void TForm1::Button8Click()
{
    SaveDialog1->setFilter(QStringLiteral("*..xlsx|*.xlsx"));
    SaveDialog1->setTitle(QStringLiteral("文件另存为...."));
    // A cancel ends here, before the query or a file is touched.
    if (!SaveDialog1->Execute())
        return;
    DBGridInFoToExcel(SaveDialog1->FileName(), DataSource4, DBGrid2);
}

// Writes the open result to a workbook behind a progress dialog. Failures inside, a missing result
// included, are thrown as exceptions and end in the one error box at the bottom.
void TForm1::DBGridInFoToExcel(const QString& fileName, storage::TDataSource* source, ui::TRecordGrid* grid)
{
    try {
        storage::TDataSet* ds = source ? source->DataSet() : nullptr;
        if (!ds || !ds->Active())
            throw records::EExportError(QStringLiteral("没有打开的查询结果"));
        const QStringList titles = grid ? grid->Titles() : QStringList();
        // Taken once and used for the row limit, the dialog's range and the writer, so all three
        // work with the same number.
        const qint64 total = ds->RecordCount();
        records::checkRowLimit(total);  // refused before anything is written
        auto* query = qobject_cast<storage::TADOQuery*>(ds);
        // The rows the grid lists and the count above are one stored result:
        // the export walks it and runs no query of its own.
        std::unique_ptr<storage::RecordCursor> cursor = query ? query->resultCursor() : records::walkDataSet(*ds);

        QProgressDialog progress(QStringLiteral("正在导出 %1 条记录……").arg(total), QStringLiteral("取消"), 0,
                                 int(total), this);
        progress.setWindowTitle(ui::applicationTitle());
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        // With the automatic close and reset left on, the dialog would vanish when the last record
        // is counted, while the writer may still be finishing.
        progress.setAutoClose(false);
        progress.setAutoReset(false);

        ds->DisableControls();
        records::ExportOutcome outcome;
        try {
            outcome = records::writeWorkbook(fileName, titles, *cursor, total, [&](qint64 written) {
                // For a modal dialog setValue also processes events, which lets a click on cancel
                // be seen by the next line. Returning false asks the writer to stop.
                progress.setValue(int(written));
                return !progress.wasCanceled();
            });
            // Releases the cursor before First() moves the dataset it was made from.
            cursor.reset();
            // A cancelled export skips this move and the closing message.
            if (outcome == records::ExportOutcome::Written)
                ds->First();
        } catch (...) {
            // DisableControls needs its counterpart on this path as well, or the controls would
            // stay disabled after a failure. The rethrow reaches the outer handler, which shows
            // the text.
            ds->EnableControls();
            throw;
        }
        ds->EnableControls();
        // Closed by hand because the automatic close is off, and before the message box opens.
        progress.close();
        if (outcome == records::ExportOutcome::Written)
            ui::messageBox(QStringLiteral("导出完毕!"), QStringLiteral("提示"), ui::MsgIcon::Warning);
    } catch (const std::exception& e) {
        ui::messageBox(QStringLiteral("本机没有安装Excel.\n") + QString::fromUtf8(e.what()), QStringLiteral("错误"),
                       ui::MsgIcon::None);
    }
}
