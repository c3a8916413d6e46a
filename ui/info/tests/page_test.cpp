// The information entry page inside the real window: its layout, the
// customer block's modes and saving, and what the user sees when the database
// refuses a row or another user changed it first. The save and conflict paths
// run on PostgreSQL too when a test server is given.
#include "InfoPageFixture.h"

namespace {

// Tests compare the whole error list with this text, so the component name in front of the message
// counts as well as its wording.
const QString kNotEditing = QStringLiteral("ADOTable3: Dataset not in edit or insert mode.");

// ------------------------------------------------------------ layout

struct Place {
    // Looked up with findChild, which searches at every depth below the form; the parent is
    // therefore checked by its own name.
    const char* name;
    const char* parent;
    // In the parent's coordinates, as QWidget::geometry() reports it: DBEdit3 at x 136 lies 136
    // pixels inside Panel2, not inside the window.
    QRect geometry;
    const char* caption;  // nullptr: none to check
    // isEnabled() gives the effective state, so a control inside a disabled parent would also
    // count as disabled.
    bool enabled;
};

TEST_F(InfoPage, LayoutPlacesEveryControl)
{
    useDatabase(Engine::Sqlite);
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
    // Everything but the lookup is a non-fatal check, so one run reports each misplaced control,
    // with its name from the trace. A missing control ends the test, because the lines after it
    // dereference the pointer.
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        auto* w = f.findChild<QWidget*>(QLatin1String(p.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(p.parent));
        EXPECT_EQ(w->geometry(), p.geometry);
        EXPECT_EQ(w->isEnabled(), p.enabled);
        if (p.caption) {
            QString text;
            // The caption is read through whichever Qt base class the control has. For any other
            // kind the text stays empty and the comparison fails, so a row with a caption also
            // demands one of these three classes; DBRadioGroup1 has to pass as a QGroupBox.
            if (auto* l = qobject_cast<QLabel*>(w))
                text = l->text();
            else if (auto* b = qobject_cast<QPushButton*>(w))
                text = b->text();
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                text = g->title();
            EXPECT_EQ(text, QString::fromUtf8(p.caption));
        }
        // These four are left out of the font check; for the rest the size is compared in pixels,
        // not points.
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
    // Qt does not count the header row and header column, so the expected 5 by 5 grid is 4 by 4
    // cells plus headers. The vertical header is held to 64 pixels below, the same width as the
    // first data column.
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
    // Button 0 stands for the whole radio group in this order.
    const QList<QWidget*> expected = {
        f.DBEdit2,  f.DBRadioGroup1->button(0), f.DBEdit3, f.StringGrid1, f.Button10, f.Button11,
        f.Button13, f.DBLookupComboBox1,        f.DBEdit1, f.DBEdit4,     f.Button12};
    QList<QWidget*> chain;
    // The focus chain is a ring that also links widgets not of interest here, such as labels, so
    // only expected ones are collected. The walk starts behind DBGrid1 and ends when it comes
    // round to it again or has found all eleven; a control missing from the chain thus gives a
    // short list, not an endless loop.
    for (QWidget* w = f.DBGrid1->nextInFocusChain(); w != f.DBGrid1 && chain.size() < expected.size();
         w = w->nextInFocusChain()) {
        if (expected.contains(w) && !chain.contains(w))
            chain << w;
    }
    EXPECT_EQ(chain, expected);
}

// ------------------------------------------------------------ customer block

class SaveOnEngine : public InfoPage, public ::testing::WithParamInterface<Engine> {
protected:
    // The engine check sits in SetUp because a skip or fatal failure there keeps the test body
    // from running.
    void SetUp() override { VELMORA_REQUIRE_ENGINE(GetParam()); }
};

TEST_P(SaveOnEngine, SaveAtOnceFailsThenTypingAndSaveStores)
{
    useDatabase(GetParam());
    TForm1& f = start();
    EXPECT_TRUE(readOnlyMode());
    EXPECT_EQ(f.DBEdit3->text(), "示范供电公司");  // shown while read-only

    click(f.Button12);
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Browse);  // "编辑" does not touch the table
    // Nothing was typed, so the table is still in Browse and the save is refused; the block must
    // stay in editing mode so that the user can go on.
    click(f.Button13);
    EXPECT_EQ(errors(), QStringList{kNotEditing});
    EXPECT_EQ(dialogs.messages.value(0).title, ui::applicationTitle());
    EXPECT_TRUE(editingMode());

    f.DBEdit3->setFocus();
    // Puts the cursor behind the stored name without selecting it, so the typed character is
    // appended: 示范供电公司 becomes 示范供电公司局.
    f.DBEdit3->end(false);
    typeText(f.DBEdit3, "局");
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Edit);
    click(f.Button13);
    // Still the one error from the first save; the list accumulates, so a second failure would
    // make it 2.
    EXPECT_EQ(errors().size(), 1);
    EXPECT_TRUE(readOnlyMode());
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Browse);
    EXPECT_EQ(db->scalar("select cust_name from tab_cust_info"), "示范供电公司局");
}

TEST_P(SaveOnEngine, EmptyCustomerTableGetsItsFirstRecord)
{
    useDatabase(GetParam());
    // Has to run before start(), so that the form finds no customer record when it opens the
    // table.
    db->exec({"delete from tab_cust_info"});
    TForm1& f = start();
    EXPECT_EQ(f.DBEdit1->text(), "");
    click(f.Button12);
    replaceText(f.DBEdit1, "人民路2号");
    // With no record to edit, the first typed text begins an insert instead of an edit.
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Insert);
    click(f.Button13);
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_TRUE(readOnlyMode());
    EXPECT_EQ(db->scalar("select count(*) from tab_cust_info"), "1");
    // The column name is an SQL keyword and needs the quotes.
    EXPECT_EQ(db->scalar("select \"add\" from tab_cust_info"), "人民路2号");
}

TEST_P(SaveOnEngine, AChangeFromAnotherConnectionFirstIsRefusedAndTheFormKeepsTheValues)
{
    useDatabase(GetParam());
    TForm1& f = start();
    click(f.Button12);
    replaceText(f.DBEdit4, "87654321");
    // The order matters: the form has already read the old number and holds a pending edit when
    // this update changes the row. Saving must then notice that the row no longer matches what was
    // read, and leave 11112222 in place.
    db->exec({"update tab_cust_info set tel_num = '11112222'"});
    click(f.Button13);
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors().first().contains("changed or deleted by another user")) << errors().first().toStdString();
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.ADOTable3->State(), DataSetState::Edit);
    EXPECT_EQ(f.DBEdit4->text(), "87654321");
    EXPECT_EQ(db->scalar("select tel_num from tab_cust_info"), "11112222");
}

TEST_P(SaveOnEngine, APostTheDatabaseRefusesKeepsEditingMode)
{
    useDatabase(GetParam());
    // Set up before the form starts. The value is an SQL literal with its own quotes, and only an
    // update that puts it into tel_num is refused, which is why the later save of "good" passes.
    storage::testing::refuseWrites(db->where(), {.name = QStringLiteral("refuse_tel"),
                                                 .table = QStringLiteral("tab_cust_info"),
                                                 .write = storage::testing::Write::Update,
                                                 .column = QStringLiteral("tel_num"),
                                                 .value = QStringLiteral("'bad'"),
                                                 .reason = QStringLiteral("tel_num may not be bad")});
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
    click(f.Button13);
    EXPECT_TRUE(readOnlyMode());
    EXPECT_EQ(db->scalar("select tel_num from tab_cust_info"), "good");
}

// A device change the database refuses while moving to another row: the
// move does not happen, the values stay, the record stays in edit state.
TEST_P(SaveOnEngine, ADeviceChangeRefusedOnMovingKeepsRowAndValues)
{
    useDatabase(GetParam());
    storage::testing::refuseWrites(db->where(), {.name = QStringLiteral("refuse_tower"),
                                                 .table = QStringLiteral("tab_id_name"),
                                                 .write = storage::testing::Write::Update,
                                                 .column = QStringLiteral("tow_name"),
                                                 .value = QStringLiteral("'bad'"),
                                                 .reason = QStringLiteral("tow_name may not be bad")});
    TForm1& f = start();
    replaceText(f.DBEdit2, "bad");
    // Rows count from 0 and RecNo from 1: this asks for the third record, and the refused move
    // must leave RecNo 1, which is grid row 0.
    clickRow(2);
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Edit);
    EXPECT_EQ(f.ADOTable1->RecNo(), 1);
    EXPECT_EQ(f.DBEdit2->text(), "bad");
    // Lets events still queued from the click run first, so that the grid's row is checked after
    // it has settled.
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
    TForm1& f = start();
    replaceText(f.DBEdit2, "050号");
    // Changes the same field of the same row after the form's edit has begun; the navigator's post
    // must report the conflict as the customer block's save does, keeping 050号 on screen and 060号
    // in the database.
    db->exec({"update tab_id_name set tow_name = '060号' where produ_id = '201701020001'"});
    click(f.DBNavigator1->button(ui::TDBNavigator::nbPost));
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors().first().contains("changed or deleted by another user")) << errors().first().toStdString();
    EXPECT_EQ(f.ADOTable1->State(), DataSetState::Edit);
    EXPECT_EQ(f.DBEdit2->text(), "050号");
    EXPECT_EQ(db->scalar("select tow_name from tab_id_name where produ_id = '201701020001'"), "060号");
}

// Supplies the engines for the TEST_P cases above; a parameterised suite that is not instantiated
// runs none of them. The TEST_F cases choose SQLite themselves.
VELMORA_ON_EACH_ENGINE(SaveOnEngine);

TEST_F(InfoPage, WithoutOpenTablesTheBlockStaysInEditingMode)
{
    useDatabase(Engine::Sqlite);
    TForm1& f = start(false);
    click(f.Button12);
    EXPECT_TRUE(editingMode());
    f.DBEdit3->setFocus();
    typeText(f.DBEdit3, "x");
    // The edit is enabled, but there is no record to take the text, so the typed character does
    // not stay.
    EXPECT_EQ(f.DBEdit3->text(), "");
    click(f.Button13);
    EXPECT_EQ(errors(), QStringList{kNotEditing});
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 0);
    for (int i = 0; i < ui::TDBNavigator::kButtonCount; ++i)
        EXPECT_FALSE(f.DBNavigator1->button(ui::TDBNavigator::NavigateBtn(i))->isEnabled());
    EXPECT_EQ(f.DBLookupComboBox1->currentText(), "");
    // -1 means that no phase is chosen.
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
    // Read from the record and not from the edit control: leaving the page has moved the typed
    // text into the table's pending edit, while the database still holds the old name.
    EXPECT_EQ(f.ADOTable3->FieldText("cust_name"), "新客户");
    f.N3->trigger();
    EXPECT_TRUE(editingMode());
    EXPECT_EQ(f.DBEdit3->text(), "新客户");
    EXPECT_EQ(db->scalar("select cust_name from tab_cust_info"), "示范供电公司");
    // Ending the program discards it.
    form.reset();
    EXPECT_EQ(db->scalar("select cust_name from tab_cust_info"), "示范供电公司");
}

}  // namespace
