// The query page in the window, offscreen: layout, handlers, boxes, export.
#include "AdoQuery.h"
#include "ChargeQuery.h"
#include "QueryWidgets.h"
#include "RecordsFixture.h"
#include "TabSheet.h"
#include "Unit1.h"
#include "testing/FakeDialogs.h"
#include "testing/WidgetTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <string_view>

namespace {

using ui::testing::typeText;

// Gives each test its own form, SQLite database and empty working directory, with FakeDialogs
// recording the boxes and save requests. Members are destroyed in reverse order, so the database
// and the dialogs outlive the form that uses them.
class QueryPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start-up looks for sys.txt here: none, so it connects nowhere.
        previous = QDir::currentPath();
        // Has to come before the form is built, as its start-up reads the current directory.
        QDir::setCurrent(workDir.path());
        form = std::make_unique<TForm1>();
        // Both queries need the test database before page 2 is selected, because showing that page
        // opens ADOQuery2.
        form->ADOQuery1->setDatabase(db.db());
        form->ADOQuery2->setDatabase(db.db());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(form->selectPage(2));
        ASSERT_TRUE(form->TabSheet3->isVisible());
        boxes.messages.clear();  // start-up's notice about the missing start-up file
    }
    void TearDown() override
    {
        // The form goes while its database still exists. The process then leaves workDir before
        // QTemporaryDir removes it.
        form.reset();
        QDir::setCurrent(previous);
    }
    // Asks for rows the way a scrolling view does until none are left, so the result is the full
    // count and not the first 256. A failed read ends the loop too, since canFetchMore then turns
    // false.
    int gridRows() const
    {
        auto* model = form->DBGrid2->model();
        while (model->canFetchMore({}))
            model->fetchMore({});
        return model->rowCount();
    }
    // Collects column 0, produ_id. A set ignores order and repeats, so tests that care about the
    // number of rows use gridRows().
    QSet<QString> gridIds() const
    {
        QSet<QString> ids;
        auto* model = form->DBGrid2->model();
        for (int r = 0; r < gridRows(); ++r)
            ids << model->index(r, 0).data().toString();
        return ids;
    }
    // Goes through setDateTime, which emits no userChanged, so a test can set even a reversed
    // range without a warning box.
    void setDates(const QDate& start, const QDate& end)
    {
        form->DateTimePicker1->setDateTime(QDateTime(start, QTime(15, 0)));
        form->DateTimePicker2->setDateTime(QDateTime(end, QTime(15, 0)));
    }

    ui::testing::FakeDialogs boxes;
    records::testing::Database db{records::testing::Engine::Sqlite};
    QTemporaryDir workDir;
    QString previous;
    std::unique_ptr<TForm1> form;
};

TEST_F(QueryPage, LayoutNamesCaptionsFontsAndTabOrder)
{
    // Geometry is relative to each control's parent, either the group or the page. A null caption
    // marks a control without a fixed text to compare.
    struct {
        const char* name;
        QRect geometry;
        const char* caption;
    } controls[] = {
        {"GroupBox1", {8, 16, 1089, 153}, "筛选条件"},    {"Label8", {16, 40, 89, 24}, "时间从"},
        {"DateTimePicker1", {104, 40, 186, 32}, nullptr}, {"Label9", {56, 96, 41, 24}, "到"},
        {"DateTimePicker2", {104, 96, 186, 32}, nullptr}, {"Label10", {456, 40, 105, 24}, "线路名称"},
        {"ComboBox1", {560, 32, 145, 32}, nullptr},       {"Label11", {456, 96, 97, 24}, "杆塔编号"},
        {"ComboBox2", {560, 88, 145, 32}, nullptr},       {"Button9", {776, 96, 105, 33}, "查 询"},
        {"DBGrid2", {8, 176, 1089, 449}, nullptr},        {"Button8", {928, 112, 129, 33}, "excel输出"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.geometry);
        // Holds for the controls inside the group as well, which set no font themselves and take
        // it from GroupBox1.
        EXPECT_EQ(w->font().pixelSize(), 19);
        if (!c.caption)
            continue;
        const QString want = QString::fromUtf8(c.caption);
        QString shown;
        // QLabel, QPushButton and QGroupBox share no common text accessor, so each kind is tried
        // in turn.
        if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* b = qobject_cast<QPushButton*>(w))
            shown = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            shown = g->title();
        EXPECT_EQ(shown, want);
    }
    EXPECT_EQ(form->ComboBox1->Text(), QStringLiteral("所有"));
    EXPECT_EQ(form->ComboBox1->count(), 0) << "the list is empty until the box is entered";
    EXPECT_EQ(form->ComboBox2->Text(), QStringLiteral("所有"));

    // Focus order: start, end, query, line, tower, grid, export.
    QList<QWidget*> order{form->DateTimePicker1, form->DateTimePicker2, form->Button9, form->ComboBox1,
                          form->ComboBox2,       form->DBGrid2,         form->Button8};
    // Seven widgets make six neighbouring pairs. The raw chain also holds labels and inner
    // widgets, so the first inner loop steps over whatever takes no focus.
    for (int i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (next && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        // Focus proxies (the combo's line edit, the picker's edit) belong to their box.
        while (next && next != order[i + 1] && order[i]->isAncestorOf(next))
            next = next->nextInFocusChain();
        // The widget found may be the expected control itself or an inner part of it, such as a
        // combo box's line edit.
        EXPECT_TRUE(next == order[i + 1] || order[i + 1]->isAncestorOf(next)) << i;
    }

    // Grid: eight fixed columns, the second hidden, bold titles.
    const QStringList titles{"产品编号", "线路编号", "线路名称", "杆塔编号", "相", "放电次数", "电池状态", "采集时间"};
    EXPECT_EQ(form->DBGrid2->Titles(), titles);
    EXPECT_TRUE(form->DBGrid2->isColumnHidden(1));
    EXPECT_EQ(form->DBGrid2->columnWidth(0), 150);
    EXPECT_EQ(form->DBGrid2->columnWidth(4), 50);
    EXPECT_EQ(form->DBGrid2->columnWidth(6), 100);
    EXPECT_TRUE(form->DBGrid2->horizontalHeader()->font().bold());
    EXPECT_TRUE(!form->DBGrid2->verticalHeader()->isHidden()) << "record indicator column";

    // Before the page is first shown: the query closed, the grid empty.
    TForm1 fresh;
    // A second form is needed here because SetUp has already shown page 2 on the first one, which
    // opened its query.
    EXPECT_EQ(fresh.ADOQuery1->objectName(), QStringLiteral("ADOQuery1"));
    EXPECT_EQ(fresh.ADOQuery2->objectName(), QStringLiteral("ADOQuery2"));
    EXPECT_EQ(fresh.ADOQuery2->SQL(), QStringLiteral("select * from v_charge_info"));
    EXPECT_FALSE(fresh.ADOQuery2->Active());
    EXPECT_EQ(fresh.DataSource4->DataSet(), fresh.ADOQuery2);
    EXPECT_EQ(fresh.DBGrid2->model()->rowCount(), 0);
    EXPECT_EQ(fresh.SaveDialog1->objectName(), QStringLiteral("SaveDialog1"));
}

TEST_F(QueryPage, ShowingThePageResetsDatesFiltersAndListsEverything)
{
    // Puts text and filters in place beforehand, so that the checks below can tell what the
    // handler resets from what it keeps.
    form->ComboBox1->setEditText(QStringLiteral("线路一"));
    form->LineFilter = QStringLiteral("1");
    form->TowerFilter = QStringLiteral("T1");
    // The handler reads the clock between these two readings, so its dates can be bounded without
    // knowing the exact moment.
    const QDateTime before = QDateTime::currentDateTime();
    form->TabSheet3Show();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_GE(form->DateTimePicker1->DateTime(), before.addDays(-90));
    EXPECT_LE(form->DateTimePicker1->DateTime(), after.addDays(-90));
    EXPECT_GE(form->DateTimePicker2->DateTime(), before);
    EXPECT_LE(form->DateTimePicker2->DateTime(), after);
    EXPECT_LE(form->DateTimePicker1->DateTime(), form->DateTimePicker2->DateTime().addDays(-90));
    EXPECT_EQ(form->LineFilter, QStringLiteral("0"));
    EXPECT_EQ(form->TowerFilter, QStringLiteral("0"));
    EXPECT_EQ(form->ComboBox1->Text(), QStringLiteral("线路一")) << "the boxes keep their text";
    EXPECT_EQ(gridRows(), int(std::size(records::testing::kRows))) << "every record, outside the 90 days too";
    EXPECT_TRUE(form->DBGrid2->isColumnHidden(1)) << "the columns stay as laid out";
    EXPECT_EQ(form->DBGrid2->columnWidth(0), 150);
    EXPECT_EQ(form->DBGrid2->columnWidth(4), 50);
    EXPECT_TRUE(boxes.messages.isEmpty());
}

// Looking at the records must not hold the shared file against other desks
// and velmora-collect: before, while and after page 2 lists more records than
// its first screen, and after leaving it, their writes go through at once.
TEST_F(QueryPage, OtherDesksWriteWhilePageTwoShowsALargeResult)
{
    // Writes a value back onto itself: it needs the same write access as a real change but leaves
    // the data as it was.
    const QStringList update{QStringLiteral("update tab_line_info set line_name = line_name where line_id = '3'")};
    // Far more than the grid's step of 256, so most of the result is still unlisted when the
    // writes are tried.
    db.addReadings(5000, QStringLiteral("X"));
    // Leaving and returning runs the page's query again, which brings in the rows just added.
    ASSERT_TRUE(form->selectPage(0));
    ASSERT_TRUE(form->selectPage(2));
    form->DBGrid2->grab();  // paints the first screen
    EXPECT_LT(form->DBGrid2->model()->rowCount(), 5000) << "the grid shows the first screen only";
    // The text selects the action for each round and also names the round in a failure. The first
    // round acts on the page as it already stands.
    for (const char* moment : {"while the page shows the result", "after a query", "after leaving the page"}) {
        if (std::string_view(moment) == "after a query")
            form->Button9->click();
        if (std::string_view(moment) == "after leaving the page") {
            ASSERT_TRUE(form->selectPage(0));
        }
        const records::testing::DeskWrite write = records::testing::writeFromAnotherDesk(db.db(), update);
        EXPECT_TRUE(write.ok) << moment << ": " << write.error.toStdString();
        // The time limit catches a write that succeeds only after waiting for a lock.
        EXPECT_LT(write.ms, 1000) << moment;
    }
    ASSERT_TRUE(form->selectPage(2));
    // RecordCount covers the whole result before the grid has listed it; gridRows() then fetches
    // the rest, and the two must agree.
    EXPECT_EQ(form->ADOQuery2->RecordCount(), 5000 + int(std::size(records::testing::kRows)));
    EXPECT_EQ(gridRows(), form->ADOQuery2->RecordCount());
}

TEST_F(QueryPage, EnteringTheBoxesRefillsKeepingTheText)
{
    form->TabSheet3Show();
    // A text that matches no item, so it would be lost if the refill selected an entry.
    form->ComboBox1->setEditText(QStringLiteral("不存在"));
    form->LineFilter = QStringLiteral("0");
    // The reason matters: entered() is not emitted for popup or window activation focus.
    // Processing events lets the focus change and the refill finish.
    form->ComboBox1->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // The word for all lines plus three line names.
    ASSERT_EQ(form->ComboBox1->count(), 4);
    EXPECT_EQ(form->ComboBox1->itemText(0), QStringLiteral("所有"));
    EXPECT_EQ(form->ComboBox1->Text(), QStringLiteral("不存在"));
    EXPECT_EQ(form->LineFilter, QStringLiteral("0")) << "refilling fires no change";
    EXPECT_FALSE(form->ADOQuery1->Active());

    // Picking a line sets its id; the tower list follows that line.
    form->ComboBox1->setCurrentIndex(form->ComboBox1->findText(QStringLiteral("O'Neil线")));
    // setCurrentIndex does not emit activated, so the signal a user's pick would send is emitted
    // by hand. The apostrophe in the name also checks that the line lookup copes with quotes.
    emit form->ComboBox1->activated(form->ComboBox1->currentIndex());
    EXPECT_EQ(form->LineFilter, QStringLiteral("2"));
    form->ComboBox2->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QStringList towers;
    for (int i = 0; i < form->ComboBox2->count(); ++i)
        towers << form->ComboBox2->itemText(i);
    EXPECT_EQ(towers.first(), QStringLiteral("所有"));
    // Skips the leading word for all towers and compares as a set, because the order is not part
    // of the check. T'3 brings a quote into the tower list as well.
    EXPECT_EQ(QSet<QString>(towers.begin() + 1, towers.end()), QSet<QString>({"T1", "T'3"}));
    EXPECT_EQ(form->ComboBox2->Text(), QStringLiteral("所有"));
    EXPECT_EQ(form->TowerFilter, QStringLiteral("0"));
}

TEST_F(QueryPage, TypingSetsTheFiltersAtEveryKeystrokeWithoutBoxes)
{
    form->TabSheet3Show();
    // clear() does not count as typing, so LineFilter changes with the first typed character and
    // not here.
    form->ComboBox1->lineEdit()->clear();
    form->ComboBox1->setFocus();
    typeText(form->ComboBox1->lineEdit(), QStringLiteral("线路"));
    // Two of three characters are in the box, which matches no line. The third completes the name
    // and the filter becomes 1.
    EXPECT_EQ(form->LineFilter, records::unknownLineId()) << "a partial name names no line";
    typeText(form->ComboBox1->lineEdit(), QStringLiteral("一"));
    EXPECT_EQ(form->LineFilter, QStringLiteral("1"));
    EXPECT_TRUE(boxes.messages.isEmpty());

    form->ComboBox2->lineEdit()->clear();
    form->ComboBox2->setFocus();
    typeText(form->ComboBox2->lineEdit(), QStringLiteral("T1"));
    EXPECT_EQ(form->TowerFilter, QStringLiteral("T1"));

    setDates(QDate(2017, 1, 2), QDate(2017, 1, 5));
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_EQ(gridIds(), QSet<QString>({"P1"}));

    // Back to every line, the tower kept; then a line no one has lists nothing.
    form->ComboBox1->setFocus();
    // Selecting the old name makes the first typed character replace it instead of adding to it.
    form->ComboBox1->lineEdit()->selectAll();
    typeText(form->ComboBox1->lineEdit(), QStringLiteral("所有"));
    EXPECT_EQ(form->LineFilter, QStringLiteral("0"));
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_EQ(gridIds(), QSet<QString>({"P1", "P3", "P4"})) << "the end day whole: P4 at 08:30 on it";
    // Added to the text already there, so the box names no line and the filter becomes an id
    // without records.
    typeText(form->ComboBox1->lineEdit(), QStringLiteral("x"));
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_EQ(gridRows(), 0);
    EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(QueryPage, DateOrderWarnsOnUserChangeAndOnLeavingTheEnd)
{
    form->TabSheet3Show();
    EXPECT_TRUE(boxes.messages.isEmpty()) << "setting from code checks nothing";
    // The user moves the start past the end.
    form->DateTimePicker1->setFocus();
    // Calls setDate directly, not setDateTime, so the picker treats it as the user's change and
    // emits userChanged.
    form->DateTimePicker1->setDate(form->DateTimePicker2->date().addDays(1));
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("开始时间大于结束时间，请重新选择！"));
    EXPECT_EQ(boxes.messages[0].title, QStringLiteral("提示"));
    EXPECT_EQ(boxes.messages[0].icon, ui::MsgIcon::None);
    // The time of day stays when a date is picked.
    EXPECT_EQ(form->DateTimePicker1->DateTime().time(), form->DateTimePicker2->DateTime().time().addSecs(0))
        << "both pickers got the clock's time of day";

    // The start still lies a day after the end, so moving the focus from the end picker to the
    // button brings the second box.
    form->DateTimePicker2->setFocus();
    QApplication::processEvents();
    form->Button9->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(boxes.messages.size(), 2) << "leaving the end picker checks again";

    // Same date: no warning.
    form->DateTimePicker1->setDate(form->DateTimePicker2->date());
    // Both pickers carry the same time of day from TabSheet3Show, so equal dates make equal
    // date-times and the count stays at two.
    EXPECT_EQ(boxes.messages.size(), 2);

    // The query does not check, and lists nothing for a reversed range.
    setDates(QDate(2017, 1, 5), QDate(2017, 1, 2));
    // No box is expected from this call; the reversed range goes into the query and matches no
    // record.
    form->Button9Click();
    EXPECT_EQ(gridRows(), 0);
}

// A technician stores readings this morning and presses "查 询" with the dates
// the page set: today's readings are listed (the end day counts whole).
TEST_F(QueryPage, DefaultDatesListTodaysReadings)
{
    const QByteArray at10 = (QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + " 10:00:00").toUtf8();
    // Stored at 10:00 today whatever the time of the run. Before ten o'clock this is later than
    // the end picker's time, and it is still listed because the end day counts whole.
    db.insert({"TODAY", "1", "线路一", "T9", "A", 1, "正常", at10.constData()});
    form->TabSheet3Show();
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    // The fixture's own rows lie outside the 90 days, so the new reading stands alone.
    EXPECT_EQ(gridIds(), QSet<QString>({"TODAY"}));
    EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(QueryPage, ExportWritesTheListedRecordsAndLeavesTheFirstCurrent)
{
    QTemporaryDir dir;
    form->TabSheet3Show();
    setDates(QDate(2017, 1, 2), QDate(2017, 1, 5));
    // Sets the filter directly, which is enough because Button9Click does not read the box.
    form->LineFilter = QStringLiteral("1");
    form->Button9Click();
    // Moves off the first record, so that the check for RecNo 1 after the export proves a move
    // back.
    form->ADOQuery2->setRecNo(3);

    const QString path = dir.filePath(QStringLiteral("out"));
    // One name is queued, so the first save request gets a path and the second one counts as
    // cancelled.
    boxes.nextSaveNames = {path};
    QTest::mouseClick(form->Button8, Qt::LeftButton);
    ASSERT_EQ(boxes.saves.size(), 1);
    EXPECT_EQ(boxes.saves[0].filter, QStringLiteral("*..xlsx|*.xlsx"));
    EXPECT_EQ(boxes.saves[0].title, QStringLiteral("文件另存为...."));
    EXPECT_EQ(boxes.saves[0].proposedName, QString());
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("导出完毕!"));
    EXPECT_EQ(boxes.messages[0].title, QStringLiteral("提示"));
    EXPECT_EQ(boxes.messages[0].icon, ui::MsgIcon::Warning);
    EXPECT_TRUE(QFile::exists(path)) << "no extension added";
    EXPECT_EQ(form->ADOQuery2->RecNo(), 1);
    // Shows that the export paired its DisableControls with EnableControls.
    EXPECT_FALSE(form->ADOQuery2->ControlsDisabled());

    // Cancelling the dialog writes and shows nothing; the last name is proposed.
    QFile::remove(path);
    QTest::mouseClick(form->Button8, Qt::LeftButton);
    ASSERT_EQ(boxes.saves.size(), 2);
    // The name chosen in the first export is proposed again. The file was removed above, so
    // finding none afterwards proves that the cancelled request wrote nothing.
    EXPECT_EQ(boxes.saves[1].proposedName, path);
    EXPECT_EQ(boxes.messages.size(), 1);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(QueryPage, ExportFailureNamesWhatFailedAndWritesNothing)
{
    QTemporaryDir dir;
    form->TabSheet3Show();
    // An ordinary file stands where the path needs a directory, so the workbook cannot be created
    // there. This does not depend on the permissions of the account running the test.
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    boxes.nextSaveNames = {blocker + QStringLiteral("/out.xlsx")};
    form->Button8Click();
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].text.startsWith(QStringLiteral("本机没有安装Excel.\n")))
        << boxes.messages[0].text.toStdString();
    // Longer than the fixed first line, so the text of the exception must follow it.
    EXPECT_GT(boxes.messages[0].text.size(), QStringLiteral("本机没有安装Excel.\n").size());
    EXPECT_EQ(boxes.messages[0].title, QStringLiteral("错误"));
    EXPECT_EQ(boxes.messages[0].icon, ui::MsgIcon::None);
    // Hidden files are listed too, which would reveal a temporary file left behind by the writer.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file"});
    EXPECT_TRUE(form->ADOQuery2->Active()) << "the result keeps its records";

    // A closed result set is a failure of the same kind.
    form->ADOQuery2->Close();
    boxes.nextSaveNames = {dir.filePath(QStringLiteral("x.xlsx"))};
    // With the query closed the export throws before it opens a file, so the box appears and no
    // workbook is created.
    form->Button8Click();
    ASSERT_EQ(boxes.messages.size(), 2);
    EXPECT_EQ(boxes.messages[1].title, QStringLiteral("错误"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.xlsx"))));
}

TEST_F(QueryPage, AFailedQueryIsReportedAndLeavesTheGridEmpty)
{
    form->TabSheet3Show();
    // Rows must be there first, or the empty grid at the end would prove nothing.
    EXPECT_GT(gridRows(), 0);
    // Removes the view that the record query reads, so the next Open fails in the database.
    records::testing::exec(db.db(), "drop view v_charge_info");
    setDates(QDate(2017, 1, 2), QDate(2017, 1, 5));
    // Button9Click catches nothing itself, so the test clicks the real button, where the exception
    // ends as a message box.
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_TRUE(boxes.messages[0].text.contains(QStringLiteral("v_charge_info")))
        << boxes.messages[0].text.toStdString();
    // The handler closes the old result before it opens the new one, so after the failure the
    // earlier rows are gone too.
    EXPECT_FALSE(form->ADOQuery2->Active());
    EXPECT_EQ(gridRows(), 0);
}

}  // namespace
