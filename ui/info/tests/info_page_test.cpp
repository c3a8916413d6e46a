// The information entry page inside the real window, over a fixture database
// read and written by the real table component: the customer block's modes
// and saving, the device register's editing through the bound controls, and
// what the user sees when the database refuses a row or another user changed
// it first. The save and conflict paths run on PostgreSQL too when a test
// server is given.
#include "AdoConnection.h"
#include "AdoTable.h"
#include "Application.h"
#include "DBEdit.h"
#include "DBGrid.h"
#include "DBLookupComboBox.h"
#include "DBNavigator.h"
#include "DBRadioGroup.h"
#include "DBText.h"
#include "Dialogs.h"
#include "TabSheet.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "testing/FakeDialogs.h"
#include "testing/WidgetTestSupport.h"

#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTableWidget>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using storage::DataSetState;
using ui::testing::typeText;

namespace {

// Both ways a save can fail without an edit must give this text: the page's own throw when
// ADOTable3 is closed, and the table's refusal when it is open but only browsing. Button13Click
// throws it without the final full stop, while the recorded message is expected to carry one.
const QString kNotEditing = QStringLiteral("ADOTable3: Dataset not in edit or insert mode.");

using storage::Engine;

// A fixture database of its own, on SQLite or on the PostgreSQL test server.
struct Database : storage::testing::TestDatabase {
    // withRows goes straight to makeFixture. The tests here that need an empty table delete the
    // rows through exec() instead.
    explicit Database(Engine e, bool withRows = true) : TestDatabase(e) { makeFixture(withRows); }
    // Works on where() and not on the form's connection, so a test can use it to play the other
    // user who changes a row while the form is editing it.
    void exec(const QStringList& statements) const { storage::testing::execOn(where(), statements); }
    // One value read back through a connection of its own.
    QString scalar(const QString& sql) const
    {
        QString out;
        // The separate connection sees only what has been stored, so a change still pending in the
        // form does not show up here. That lets the tests tell a posted record from an edited one.
        storage::TADOConnection c;
        c.setConnectionString(storage::buildConnectionString(where()));
        c.Open();
        QSqlQuery q(c.database());
        // A failing query, a result without rows and a null value all come back as an empty
        // string, so a check against an empty result could not tell them apart.
        if (q.exec(sql) && q.next())
            out = q.value(0).toString();
        return out;
    }
};

// A test first calls useDatabase(), then start(), then works on the controls as a user would, and
// compares three things: the widgets, the table's state and what scalar() reads back. Members are
// destroyed in reverse order, so the form goes first, then the database it is connected to, and
// the dialog recorder last.
class InfoPage : public ::testing::Test {
protected:
    ui::testing::FakeDialogs dialogs;
    std::unique_ptr<Database> db;
    std::unique_ptr<TForm1> form;

    // The window on page 1, shown and active; its tables open over `db` unless told not to.
    TForm1& start(bool openTables = true)
    {
        form = std::make_unique<TForm1>();
        // Without open tables the page shows only what createInfoPage() set up, and db is not
        // touched. With them, the connection must be open before the tables that read through it.
        if (openTables) {
            form->ADOConnection1->setConnectionString(storage::buildConnectionString(db->where()));
            form->ADOConnection1->Open();
            for (auto* t : {form->ADOTable1, form->ADOTable2, form->ADOTable3, form->ADOTable5})
                t->Open();
        }
        // EXPECT and not ASSERT, because the fatal googletest macros return without a value and
        // this function returns a reference.
        EXPECT_TRUE(ui::testing::showActive(form.get()));
        // Showing the window runs the start-up sequence, which finds no start-up
        // file here and says so; the tables were opened above.
        dialogs.messages.clear();
        // The index counts from 0, so this is the second page. The mouse and key events of the
        // tests need its controls to be visible.
        form->selectPage(1);
        return *form;
    }
    void useDatabase(Engine e, bool withRows = true)
    {
        // Leaves db null when no PostgreSQL server is given. A skip issued here would end only
        // this helper and not the test, so each parameterised test follows the call with
        // REQUIRE_DB().
        if (e == Engine::Postgres && storage::testing::pgBaseUri().isEmpty())
            return;
        db = std::make_unique<Database>(e, withRows);
    }
    QStringList errors() const { return dialogs.errors(); }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    // A radio button reacts on its circle and caption only.
    static void click(QRadioButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2)); }
    // Goes through real key events and not setText(), because typing is what makes a bound edit
    // put its table into edit or insert state. Selecting everything first makes the first key
    // replace the old content.
    static void replaceText(ui::TDBEdit* e, const QString& text)
    {
        e->setFocus();
        e->selectAll();
        typeText(e, text);
    }
    // Not the opposite of readOnlyMode(): if only some of the five controls had switched, both
    // would return false. Tests therefore expect one of the two to be true and never infer a mode
    // from the other being false.
    bool editingMode() const
    {
        return form->DBEdit3->isEnabled() && form->DBEdit1->isEnabled() && form->DBEdit4->isEnabled()
            && form->Button13->isEnabled() && !form->Button12->isEnabled();
    }
    bool readOnlyMode() const
    {
        return !form->DBEdit3->isEnabled() && !form->DBEdit1->isEnabled() && !form->DBEdit4->isEnabled()
            && !form->Button13->isEnabled() && form->Button12->isEnabled();
    }
    // Rows count from 0 while RecNo() counts from 1, so clickRow(2) aims at record 3. The click
    // goes to the viewport because an item view receives its mouse events there and visualRect()
    // is in its coordinates.
    void clickRow(int row)
    {
        ui::TDBGrid* g = form->DBGrid1;
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(row, 0)).center());
    }
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test body
// itself. It must come before start(), which dereferences db, and the do/while makes it one
// statement that takes a semicolon.
#define REQUIRE_DB()                                                                                                   \
    do {                                                                                                               \
        if (!db)                                                                                                       \
            GTEST_SKIP() << "VELMORA_TEST_PG_URI is not set: start scripts/pg-test-server.sh "                         \
                            "(scripts/test.sh does) to run the PostgreSQL cases";                                      \
    } while (0)

// ------------------------------------------------------------ layout

struct Place {
    const char* name;
    const char* parent;
    // Relative to the parent widget, as QWidget::geometry() reports it, so controls in GroupBox2
    // are measured from that box and not from the panel.
    QRect geometry;
    const char* caption;  // nullptr: none to check
    // Compared with isEnabled(), which is also false when an ancestor is disabled. The false
    // entries are the three customer edits and the save button, as the block starts read-only.
    bool enabled;
};

TEST_F(InfoPage, LayoutPlacesEveryControl)
{
    useDatabase(Engine::Sqlite);
    // The tables stay closed, so the enabled states compared below come from building the page and
    // not from a record.
    TForm1& f = start(false);
    const Place places[] = {
        {"DBGrid1", "TabSheet2", {8, 16, 265, 601}, nullptr, true},
        {"Panel2", "TabSheet2", {280, 0, 825, 617}, nullptr, true},
        {"Label4", "Panel2", {24, 16, 100, 24}, "客户名称：", true},
        {"DBEdit3", "Panel2", {136, 8, 297, 32}, nullptr, false},
        {"Label3", "Panel2", {72, 48, 60, 24}, "地址：", true},
        {"DBEdit1", "Panel2", {136, 40, 361, 32}, nullptr, false},
        {"Label12", "Panel2", {72, 80, 60, 24}, "电话：", true},
        {"DBEdit4", "Panel2", {136, 72, 361, 32}, nullptr, false},
        {"Button12", "Panel2", {520, 72, 89, 33}, "编辑", true},
        {"Button13", "Panel2", {624, 72, 81, 33}, "保存", false},
        {"Image2", "Panel2", {512, 0, 249, 73}, nullptr, true},
        {"Bevel4", "Panel2", {0, 104, 713, 1}, nullptr, true},
        {"Label7", "Panel2", {24, 112, 100, 24}, "产品编号：", true},
        {"DBText2", "Panel2", {136, 112, 265, 25}, nullptr, true},
        {"Label5", "Panel2", {24, 160, 100, 24}, "线路名称：", true},
        {"DBLookupComboBox1", "Panel2", {136, 160, 193, 32}, nullptr, true},
        {"Label6", "Panel2", {24, 208, 100, 24}, "杆塔编号：", true},
        {"DBEdit2", "Panel2", {136, 208, 537, 32}, nullptr, true},
        {"DBRadioGroup1", "Panel2", {32, 240, 673, 57}, "相位", true},
        {"DBNavigator1", "Panel2", {32, 304, 670, 33}, nullptr, true},
        {"GroupBox2", "Panel2", {32, 344, 665, 273}, "excel一键导入", true},
        {"StringGrid1", "GroupBox2", {16, 56, 641, 153}, nullptr, true},
        {"Button10", "GroupBox2", {392, 224, 105, 25}, "打开...", true},
        {"Button11", "GroupBox2", {528, 224, 97, 25}, "导入", true},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        auto* w = f.findChild<QWidget*>(QLatin1String(p.name));
        // Fatal, since the next checks dereference the pointer. The trace above names the control
        // that was not found.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(p.parent));
        EXPECT_EQ(w->geometry(), p.geometry);
        EXPECT_EQ(w->isEnabled(), p.enabled);
        if (p.caption) {
            // Stays empty for a widget that is none of the three kinds below, so giving a caption
            // to such a control in the table makes the comparison fail instead of passing
            // unnoticed.
            QString text;
            if (auto* l = qobject_cast<QLabel*>(w))
                text = l->text();
            else if (auto* b = qobject_cast<QPushButton*>(w))
                text = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                text = g->title();
            EXPECT_EQ(text, QString::fromUtf8(p.caption));
        }
        // These four are the ones the page creates with ui::place. The others come from placeText,
        // placeLabel or placeButton and must carry the form's text font.
        if (std::string(p.name) != "Panel2" && std::string(p.name) != "Image2" && std::string(p.name) != "Bevel4"
            && std::string(p.name) != "DBNavigator1") {
            EXPECT_EQ(w->font().pixelSize(), 19);
            EXPECT_EQ(w->font().family(), "MS Sans Serif");
        }
    }
    QStringList phases;
    for (int i = 0; i < 3; ++i)
        phases << f.DBRadioGroup1->button(i)->text();
    EXPECT_EQ(phases, (QStringList{"A 相", "B 相", "C 相"}));
    EXPECT_EQ(f.DBGrid1->model()->headerData(0, Qt::Horizontal).toString(), "产品编号");
    EXPECT_EQ(f.DBGrid1->model()->columnCount(), 1);
    EXPECT_EQ(f.DBLookupComboBox1->maxVisibleItems(), 7);
    // The widget counts only data cells, while the grid is described with its headers: 4 rows and
    // one header row make 5, and the same holds for the columns.
    EXPECT_EQ(f.StringGrid1->rowCount() + 1, 5);
    EXPECT_EQ(f.StringGrid1->columnCount() + 1, 5);
    EXPECT_EQ(f.StringGrid1->columnWidth(0), 64);
    EXPECT_EQ(f.StringGrid1->verticalHeader()->width(), 64);
    // The customer's 250 x 70 logo, unscaled: the 249-pixel box cuts its last column.
    ASSERT_FALSE(f.Image2->pixmap().isNull());
    EXPECT_EQ(f.Image2->pixmap().size(), QSize(250, 70));
    EXPECT_FALSE(f.Image2->hasScaledContents());
}

TEST_F(InfoPage, TabOrderWithinThePanel)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start();
    f.cust_infoedit();  // so the customer edits can take the focus
    // This is the order of creation in createInfoPage(), not the order on screen: DBEdit3 stands
    // at the top of the panel but comes after DBEdit2. Moving a creation call there changes this
    // list.
    const QList<QWidget*> expected = {
        f.DBEdit2,  f.DBRadioGroup1->button(0), f.DBEdit3, f.StringGrid1, f.Button10, f.Button11,
        f.Button13, f.DBLookupComboBox1,        f.DBEdit1, f.DBEdit4,     f.Button12};
    QList<QWidget*> chain;
    // The focus chain is a ring through all widgets of the window, so the walk stops when it is
    // back at the grid, or earlier once every expected control has been met.
    for (QWidget* w = f.DBGrid1->nextInFocusChain(); w != f.DBGrid1 && chain.size() < expected.size();
         w = w->nextInFocusChain()) {
        // Widgets that are not listed, such as labels and the navigator's buttons, are passed
        // over. Only the relative order of the listed ones counts.
        if (expected.contains(w) && !chain.contains(w))
            chain << w;
    }
    EXPECT_EQ(chain, expected);
}

// ------------------------------------------------------------ customer block

class SaveOnEngine : public InfoPage, public ::testing::WithParamInterface<Engine> { };

TEST_P(SaveOnEngine, SaveAtOnceFailsThenTypingAndSaveStores)
{
    useDatabase(GetParam());
    REQUIRE_DB();
    TForm1& f = start();
    EXPECT_TRUE(readOnlyMode());
    EXPECT_EQ(f.DBEdit3->text(), "示范供电公司");  // shown while read-only

    click(f.Button12);
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Browse);  // "编辑" does not touch the table
    // Nothing has been typed, so the table is still browsing and Post() throws. The exception
    // leaves Button13Click() before cust_inforeadonly(), which is why editing mode remains.
    click(f.Button13);
    EXPECT_EQ(errors(), QStringList{kNotEditing});
    EXPECT_EQ(dialogs.messages.value(0).title, ui::applicationTitle());
    EXPECT_TRUE(editingMode());

    f.DBEdit3->setFocus();
    // Puts the cursor at the end without selecting, so the typed character is appended: the stored
    // name must be the old one plus 局.
    f.DBEdit3->end(false);
    typeText(f.DBEdit3, "局");
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Edit);
    click(f.Button13);
    // Still the one message from the first attempt, since the recorder was not cleared. A count of
    // 2 would mean that the second save failed as well.
    EXPECT_EQ(errors().size(), 1);
    EXPECT_TRUE(readOnlyMode());
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Browse);
    EXPECT_EQ(db->scalar("select cust_name from tab_cust_info"), "示范供电公司局");
}

TEST_P(SaveOnEngine, EmptyCustomerTableGetsItsFirstRecord)
{
    useDatabase(GetParam());
    REQUIRE_DB();
    db->exec({"delete from tab_cust_info"});
    TForm1& f = start();
    EXPECT_EQ(f.DBEdit1->text(), "");
    click(f.Button12);
    replaceText(f.DBEdit1, "人民路2号");
    // There is no record to edit, so the first key starts a new one. With a record present the
    // same typing gives Edit.
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Insert);
    click(f.Button13);
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_TRUE(readOnlyMode());
    EXPECT_EQ(db->scalar("select count(*) from tab_cust_info"), "1");
    // The column name is an SQL keyword and has to be quoted.
    EXPECT_EQ(db->scalar("select \"add\" from tab_cust_info"), "人民路2号");
}

TEST_P(SaveOnEngine, AChangeFromAnotherConnectionFirstIsRefusedAndTheFormKeepsTheValues)
{
    useDatabase(GetParam());
    REQUIRE_DB();
    TForm1& f = start();
    click(f.Button12);
    replaceText(f.DBEdit4, "87654321");
    // The order matters: the form has already read the row and started editing, and the stored
    // value changes before the save. Only then does the post find a row that differs from the one
    // it read.
    db->exec({"update tab_cust_info set tel_num = '11112222'"});
    click(f.Button13);
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors().first().contains("changed or deleted by another user")) << errors().first().toStdString();
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Edit);
    // The refused value stays in the edit and the other connection's value stays in the database,
    // so neither side's input is lost.
    EXPECT_EQ(f.DBEdit4->text(), "87654321");
    EXPECT_EQ(db->scalar("select tel_num from tab_cust_info"), "11112222");
}

TEST_P(SaveOnEngine, APostTheDatabaseRefusesKeepsEditingMode)
{
    useDatabase(GetParam());
    REQUIRE_DB();
    // Each engine gets its own kind of rule against the same value: a trigger that aborts on
    // SQLite, a check constraint on PostgreSQL. The message texts differ accordingly, so the test
    // counts the errors and does not compare their wording.
    if (GetParam() == Engine::Sqlite)
        db->exec({"create trigger refuse_tel before update on tab_cust_info when new.tel_num = 'bad' "
                  "begin select raise(abort, 'tel_num may not be bad'); end"});
    else
        db->exec({"alter table tab_cust_info add constraint tel_not_bad check (tel_num <> 'bad')"});
    TForm1& f = start();
    click(f.Button12);
    replaceText(f.DBEdit4, "bad");
    click(f.Button13);
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Edit);
    EXPECT_EQ(f.DBEdit4->text(), "bad");
    EXPECT_EQ(db->scalar("select tel_num from tab_cust_info"), "12345678");
    // Corrected, it goes through.
    replaceText(f.DBEdit4, "good");
    // The record was still in edit state after the refusal, so the corrected text can be posted
    // without pressing the edit button again.
    click(f.Button13);
    EXPECT_TRUE(readOnlyMode());
    EXPECT_EQ(db->scalar("select tel_num from tab_cust_info"), "good");
}

// A device change the database refuses while moving to another row: the
// move does not happen, the values stay, the record stays in edit state.
TEST_P(SaveOnEngine, ADeviceChangeRefusedOnMovingKeepsRowAndValues)
{
    useDatabase(GetParam());
    REQUIRE_DB();
    if (GetParam() == Engine::Sqlite)
        db->exec({"create trigger refuse_tower before update on tab_id_name when new.tow_name = 'bad' "
                  "begin select raise(abort, 'tow_name may not be bad'); end"});
    else
        db->exec({"alter table tab_id_name add constraint tower_not_bad check (tow_name <> 'bad')"});
    TForm1& f = start();
    replaceText(f.DBEdit2, "bad");
    // Moving to another row posts the pending change first. The refusal cancels the move, so the
    // table must still be on record 1 and not on record 3.
    clickRow(2);
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Edit);
    EXPECT_EQ(f.ADOTable1->RecNo(), 1);
    EXPECT_EQ(f.DBEdit2->text(), "bad");
    // Lets queued work run before the grid is checked, so that a late update of its current row
    // would be seen. Row 0 of the grid is record 1 of the table.
    QApplication::processEvents();
    EXPECT_EQ(f.DBGrid1->currentIndex().row(), 0);  // the grid stays on the record
    EXPECT_EQ(db->scalar("select tow_name from tab_id_name where produ_id = '201701020001'"), "001号");
    // The navigator's cancel drops it.
    click(f.DBNavigator1->button(ui::TDBNavigator::nbCancel));
    EXPECT_EQ(f.DBEdit2->text(), "001号");
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Browse);
}

TEST_P(SaveOnEngine, ADeviceChangedByAnotherConnectionIsNotOverwritten)
{
    useDatabase(GetParam());
    REQUIRE_DB();
    TForm1& f = start();
    replaceText(f.DBEdit2, "050号");
    // As with the customer block, the row changes between the first key and the post. Here the
    // post comes from the navigator on ADOTable1, not from the page's save button.
    db->exec({"update tab_id_name set tow_name = '060号' where produ_id = '201701020001'"});
    click(f.DBNavigator1->button(ui::TDBNavigator::nbPost));
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors().first().contains("changed or deleted by another user")) << errors().first().toStdString();
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Edit);
    EXPECT_EQ(f.DBEdit2->text(), "050号");
    EXPECT_EQ(db->scalar("select tow_name from tab_id_name where produ_id = '201701020001'"), "060号");
}

// Both engines are always listed. Without a test server the PostgreSQL cases appear as skipped,
// and the names make the engine readable in the test's suffix.
INSTANTIATE_TEST_SUITE_P(Engines, SaveOnEngine, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) { return info.param == Engine::Sqlite ? "Sqlite" : "Postgres"; });

TEST_F(InfoPage, WithoutOpenTablesTheBlockStaysInEditingMode)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start(false);
    click(f.Button12);
    EXPECT_TRUE(editingMode());
    f.DBEdit3->setFocus();
    // The edits are enabled, but with no open table behind them the key is not accepted and the
    // text stays empty.
    typeText(f.DBEdit3, "x");
    EXPECT_EQ(f.DBEdit3->text(), "");
    click(f.Button13);
    // The error comes from the check in Button13Click(), which throws before calling Post(). It
    // must read the same as the one for an open table that is not editing.
    EXPECT_EQ(errors(), QStringList{kNotEditing});
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 0);
    for (int i = 0; i < ui::TDBNavigator::ButtonCount; ++i)
        EXPECT_FALSE(f.DBNavigator1->button(ui::TDBNavigator::NavigateBtn(i))->isEnabled());
    EXPECT_EQ(f.DBLookupComboBox1->currentText(), "");
    EXPECT_EQ(f.DBRadioGroup1->ItemIndex(), -1);
}

TEST_F(InfoPage, PageChangesKeepAPendingCustomerChange)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start();
    click(f.Button12);
    replaceText(f.DBEdit3, "新客户");
    f.N1->trigger();
    EXPECT_EQ(f.PC_main->currentIndex(), 0);
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Edit);  // handed in, neither posted nor cancelled
    // The typed text has reached the record's buffer on leaving the page, although the database
    // still holds the old name, as the scalar() check below shows.
    EXPECT_EQ(f.ADOTable3->FieldText("cust_name"), "新客户");
    f.N3->trigger();
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.DBEdit3->text(), "新客户");
    EXPECT_EQ(db->scalar("select cust_name from tab_cust_info"), "示范供电公司");
    // Ending the program discards it.
    form.reset();
    // The window is gone and f refers to a destroyed object from here on, so only the database can
    // be checked.
    EXPECT_EQ(db->scalar("select cust_name from tab_cust_info"), "示范供电公司");
}

// ------------------------------------------------------------ device register

TEST_F(InfoPage, DeviceFieldsShowTheCurrentRecord)
{
    useDatabase(Engine::Sqlite);
    // The fifth record covers two gaps at once: a line_id without a matching line and an empty
    // phase. Both controls must then show no choice instead of keeping that of the record before.
    db->exec(
        {"insert into tab_id_name (produ_id, line_id, tow_name, ABC) values ('201701020005', 'L99', '020号', '')"});
    TForm1& f = start();
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 5);
    EXPECT_EQ(f.DBText2->text(), "201701020001");
    EXPECT_EQ(f.DBEdit2->text(), "001号");
    EXPECT_EQ(f.DBLookupComboBox1->currentText(), "东城线");
    EXPECT_EQ(f.DBRadioGroup1->ItemIndex(), 0);
    f.ADOTable1->setRecNo(4);  // ABC 'a'
    // The radio group's values are the capitals A, B and C, and the comparison respects case: a
    // stored 'a' selects no button.
    EXPECT_EQ(f.DBRadioGroup1->ItemIndex(), -1);
    EXPECT_EQ(f.DBLookupComboBox1->currentText(), "南湖线");
    f.ADOTable1->setRecNo(5);  // no line L99, empty phase
    EXPECT_EQ(f.DBLookupComboBox1->currentIndex(), -1);
    EXPECT_EQ(f.DBLookupComboBox1->currentText(), "");
    EXPECT_EQ(f.DBRadioGroup1->ItemIndex(), -1);
    EXPECT_EQ(f.DBText2->text(), "201701020005");
}

TEST_F(InfoPage, ATowerChangeIsStoredByMovingAndDroppedByCancel)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start();
    replaceText(f.DBEdit2, "099号");
    click(f.DBNavigator1->button(ui::TDBNavigator::nbCancel));
    EXPECT_EQ(f.DBEdit2->text(), "001号");
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Browse);

    replaceText(f.DBEdit2, "099号");
    // Moving posts the change without a question. Clicking row 2 leads to record 3, and the new
    // name must be in the database by then.
    clickRow(2);
    EXPECT_EQ(f.ADOTable1->RecNo(), 3);
    EXPECT_EQ(f.DBEdit2->text(), "007号");
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select tow_name from tab_id_name where produ_id = '201701020001'"), "099号");
}

// A tower name longer than its column (varchar(50)), as a database written by
// another program may hold: shown whole and stored whole again, whether
// another field or the name itself is edited without deleting.
TEST_F(InfoPage, ATowerNameLongerThanItsColumnIsShownAndKeptWhole)
{
    useDatabase(Engine::Sqlite);
    // 50 + 10 = 60 characters, ten more than the column declares. SQLite does not enforce the
    // length of a varchar, so the row can be prepared with a plain update.
    const QString longName = QString(50, u'塔') + QStringLiteral("0123456789");
    db->exec({QStringLiteral("update tab_id_name set tow_name = '%1' where id = 2").arg(longName)});
    TForm1& f = start();
    f.ADOTable1->setRecNo(2);
    EXPECT_EQ(f.DBEdit2->text(), longName);

    // Changes only the phase. Posting it must not cut the long name, which the joined query below
    // checks together with the new value C.
    click(f.DBRadioGroup1->button(2));
    click(f.DBNavigator1->button(ui::TDBNavigator::nbPost));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select ABC || tow_name from tab_id_name where id = 2"), "C" + longName);

    f.DBEdit2->setFocus();
    f.DBEdit2->end(false);
    typeText(f.DBEdit2, "X");  // no room beyond what is stored
    // Replacing one selected character keeps the length at 60, so this is accepted although
    // appending was not. The result is 杆 followed by the old name from its second character.
    f.DBEdit2->setSelection(0, 1);
    typeText(f.DBEdit2, "杆");
    clickRow(0);
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select tow_name from tab_id_name where id = 2"), "杆" + longName.mid(1));
    f.ADOTable1->setRecNo(2);
    EXPECT_EQ(f.DBEdit2->text(), "杆" + longName.mid(1));
}

TEST_F(InfoPage, PhaseAndLineChoicesAreStored)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start();
    f.ADOTable1->setRecNo(4);
    click(f.DBRadioGroup1->button(1));
    // The list shows line names but the field stores the key, so choosing the second line puts L02
    // into line_id. With phase B the query gives BL02.
    f.DBLookupComboBox1->choose(1);  // 西山线
    click(f.DBNavigator1->button(ui::TDBNavigator::nbPost));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select ABC || line_id from tab_id_name where produ_id = '201701020004'"), "BL02");
}

TEST_F(InfoPage, DownOnTheLastRowThenLeavingTheGridDropsTheNewRecord)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start();
    f.DBGrid1->setFocus();
    f.ADOTable1->Last();
    QTest::keyClick(f.DBGrid1, Qt::Key_Down);
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Insert);
    // The grid already counts the new record, 4 + 1 = 5, although nothing has been written yet.
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 5);
    EXPECT_EQ(f.DBText2->text(), "");
    // Moving the focus out of the grid ends the untouched new record. It is dropped and not
    // posted, so no empty row reaches the database.
    f.DBEdit2->setFocus();
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Browse);
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 4);
    EXPECT_EQ(db->scalar("select count(*) from tab_id_name"), "4");
}

TEST_F(InfoPage, ANewRecordTypedInTheGridIsWritten)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start();
    f.DBGrid1->setFocus();
    f.ADOTable1->Last();
    QTest::keyClick(f.DBGrid1, Qt::Key_Down);
    // The first character goes to the grid and opens the cell's editor, which takes the focus. The
    // remaining ones must be sent to that editor: "2" and "0170102" together make 20170102.
    typeText(f.DBGrid1, "2");
    auto* editor = QApplication::focusWidget();
    ASSERT_NE(editor, f.DBGrid1);
    typeText(editor, "0170102");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    // Leaving the grid does not drop the record this time because its number has been typed in, so
    // the tower name joins the same new record.
    replaceText(f.DBEdit2, "030号");
    click(f.DBNavigator1->button(ui::TDBNavigator::nbPost));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select tow_name from tab_id_name where produ_id = '20170102'"), "030号");
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 5);
}

// Typing into a grid cell, then a key: what reaches the record and the
// database. A key that makes or moves to another record hands the cell's
// text in and settles the record first, also on the last row and for Insert.
TEST_F(InfoPage, TypedCellTextAndTheKeyAfterIt)
{
    const QString original = QStringLiteral("201701020001,201701020002,201701020003,201701020004");
    struct Case {
        const char* what;
        int row;  // the row typed into
        std::function<void(TForm1&, QWidget* editor)> key;
        // A new record that is still pending is not in this list, so it has four entries even
        // where the grid shows five rows.
        QString stored;  // produ_id in the table's order, as the database holds them
        DataSetState state;
        int gridRows;
        int currentRow;
        int typedRow;  // where the grid shows the typed text, -1 nowhere
    };
    // The inner lambda copies the key, because it is called long after press() has returned.
    auto press = [](Qt::Key k) { return [k](TForm1&, QWidget* editor) { QTest::keyClick(editor, k); }; };
    // Down on the last row adds the new record behind the typed one: 2099 stays in row 3 and row 4
    // is current. Insert puts it in front: the new record takes row 3 and 2099 moves to row 4. In
    // both cases 2099 is already stored when the new record begins.
    const Case cases[] = {
        {"Down on the last row", 3, press(Qt::Key_Down), "201701020001,201701020002,201701020003,2099",
         DataSetState::Insert, 5, 4, 3},
        {"Insert on the last row", 3, press(Qt::Key_Insert), "201701020001,201701020002,201701020003,2099",
         DataSetState::Insert, 5, 3, 4},
        {"Insert on a middle row", 1, press(Qt::Key_Insert), "201701020001,2099,201701020003,201701020004",
         DataSetState::Insert, 5, 1, 2},
        {"Down on a middle row", 1, press(Qt::Key_Down), "201701020001,2099,201701020003,201701020004",
         DataSetState::Browse, 4, 2, 1},
        {"Up", 1, press(Qt::Key_Up), "201701020001,2099,201701020003,201701020004", DataSetState::Browse, 4, 0, 1},
        {"Enter then Down", 1,
         [](TForm1&, QWidget* editor) {
             QTest::keyClick(editor, Qt::Key_Return);
             QApplication::processEvents();
             // Return has closed the cell's editor, so the next key goes to whichever widget has
             // the focus now and not to the old editor pointer.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
         },
         "201701020001,2099,201701020003,201701020004", DataSetState::Browse, 4, 2, 1},
        // Tab goes on to the next row's cell: a move like Down.
        {"Tab", 1, press(Qt::Key_Tab), "201701020001,2099,201701020003,201701020004", DataSetState::Browse, 4, 2, 1},
        // Leaving the page hands the text into the record, still pending.
        {"page switch", 1, [](TForm1& f, QWidget*) { f.selectPage(2); }, original, DataSetState::Edit, 4, 1, 1},
        {"Esc", 1, press(Qt::Key_Escape), original, DataSetState::Edit, 4, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the unchanged four rows, so none depends on what an earlier one
        // stored.
        useDatabase(Engine::Sqlite);
        TForm1& f = start();
        clickRow(c.row);
        ASSERT_EQ(f.ADOTable1->RecNo(), c.row + 1);
        typeText(f.DBGrid1, "2");
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, f.DBGrid1);
        typeText(editor, "099");
        // Makes sure that both parts of the text arrived in the editor before the key under test
        // is pressed. Otherwise a lost character would look like a fault of that key.
        ASSERT_EQ(qobject_cast<QLineEdit*>(editor)->text(), "2099");
        c.key(f, editor);
        QApplication::processEvents();
        EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
        EXPECT_EQ(db->scalar("select group_concat(produ_id, ',') from (select produ_id from tab_id_name order by id)"),
                  c.stored);
        EXPECT_EQ(f.ADOTable1->State(), c.state);
        EXPECT_EQ(f.DBGrid1->model()->rowCount(), c.gridRows);
        EXPECT_EQ(f.DBGrid1->dataModel()->currentRow(), c.currentRow);
        // Checks every row in both directions: the typed text must stand in typedRow and in no
        // other row. With -1 no row matches, so it must have vanished from the grid.
        for (int r = 0; r < f.DBGrid1->model()->rowCount(); ++r)
            EXPECT_EQ(f.DBGrid1->model()->index(r, 0).data().toString() == "2099", r == c.typedRow) << "row " << r;
        // The window has to go before the next round replaces db, or it would still be connected
        // to a database that is being destroyed.
        form.reset();
    }
}

// A change handed in on leaving the page is stored by the next move.
TEST_F(InfoPage, CellTextPendingOverAPageSwitchIsStoredByTheNextMove)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start();
    clickRow(1);
    typeText(f.DBGrid1, "2");
    typeText(QApplication::focusWidget(), "099");
    // Leaving the page puts 2099 into the record but does not post it. Coming back must neither
    // lose it nor store it, and only the click on another row writes it.
    f.selectPage(2);
    f.selectPage(1);
    clickRow(2);
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select produ_id from tab_id_name where id = 2"), "2099");
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Browse);
}

TEST_F(InfoPage, DeleteAsksAndDeletesOnlyOnOk)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start();
    // The first answer, 1, must leave the row alone and the second, 0, must delete it. The two
    // requests also take different ways, the navigator's button and Ctrl+Delete in the grid, and
    // both have to ask.
    dialogs.nextAnswers = {1, 0};
    click(f.DBNavigator1->button(ui::TDBNavigator::nbDelete));
    EXPECT_EQ(db->scalar("select count(*) from tab_id_name"), "4");
    f.DBGrid1->setFocus();
    QTest::keyClick(f.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(dialogs.messages.size(), 2);
    for (const auto& m : dialogs.messages) {
        EXPECT_EQ(m.title, "Confirm");
        EXPECT_EQ(m.text, "Delete record?");
        EXPECT_EQ(m.icon, ui::MsgIcon::Question);
    }
    EXPECT_EQ(db->scalar("select count(*) from tab_id_name"), "3");
    EXPECT_EQ(db->scalar("select count(*) from tab_id_name where produ_id = '201701020001'"), "0");
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 3);
}

// One digit per navigator button, in the order of NavigateBtn, with 1 for enabled. A whole button
// state can then be compared as one string.
QString enabledButtons(TForm1& f)
{
    QString s;
    for (int i = 0; i < ui::TDBNavigator::ButtonCount; ++i)
        s += f.DBNavigator1->button(ui::TDBNavigator::NavigateBtn(i))->isEnabled() ? '1' : '0';
    return s;
}

TEST_F(InfoPage, NavigatorOnAnEmptyRegisterAndWhileEditing)
{
    useDatabase(Engine::Sqlite);
    db->exec({"delete from tab_id_name"});
    TForm1& f = start();
    //                   first prior next last insert delete edit post cancel refresh
    EXPECT_EQ(enabledButtons(f), "0000101001");
    replaceText(f.DBEdit2, "001号");  // auto-edit on an empty table: a new record
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Insert);
    // From position 4 on the digits stand for insert, delete, edit, post, cancel and refresh.
    // While the new record is pending, edit is off and post and cancel are on. After the post it
    // is the other way round, which gives 111001.
    EXPECT_EQ(enabledButtons(f).mid(4), "110111");
    click(f.DBNavigator1->button(ui::TDBNavigator::nbPost));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select tow_name from tab_id_name"), "001号");
    EXPECT_EQ(enabledButtons(f).mid(4), "111001");
}

}  // namespace
