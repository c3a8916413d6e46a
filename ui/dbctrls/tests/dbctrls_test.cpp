// The bound controls over an in-memory dataset that follows the record-editing
// model: what they show, when they start editing, when they hand in text, and
// what happens when the dataset refuses.
#include "DBEdit.h"
#include "DBGrid.h"
#include "DBLookupComboBox.h"
#include "DBNavigator.h"
#include "DBRadioGroup.h"
#include "DBText.h"
#include "FakeDataSet.h"
#include "testing/FakeDialogs.h"
#include "testing/WidgetTestSupport.h"

#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace ui::testing;
using storage::DataSetState;
using storage::TDataSource;

namespace {

// Builds one row, with values in the order of the dataset's column definitions; a {} entry becomes
// a null field. Naming the type lets a braced list be used with the << operator as well.
QVector<QVariant> rec(std::initializer_list<QVariant> v)
{
    return QVector<QVariant>(v);
}

// A device register and a line list, the window holding the controls under test.
struct Fixture : ::testing::Test {
    ui::testing::FakeDialogs dialogs;
    // The layout, datasets, data sources and button below are created with this window as parent,
    // so the raw pointers are not deleted by the fixture itself.
    QWidget window;
    QVBoxLayout* layout = nullptr;
    FakeDataSet* devices = nullptr;
    FakeDataSet* lines = nullptr;
    TDataSource* source = nullptr;
    TDataSource* lineSource = nullptr;
    QPushButton* elsewhere = nullptr;  // somewhere for the focus to go

    // Leaves both tables closed, so a test can replace rows or install hooks first and then call
    // open().
    void SetUp() override
    {
        layout = new QVBoxLayout(&window);
        devices = new FakeDataSet("ADOTable1",
                                  {{"produ_id", FieldKind::Text, 10},
                                   {"line_id", FieldKind::Text, 10},
                                   {"tow_name", FieldKind::Text, 8},
                                   {"ABC", FieldKind::Text, 1}},
                                  &window);
        // The rows carry the odd cases on purpose: a lower-case "b" that matches no phase button,
        // a null phase, and line L9, which the line list lacks.
        devices->rows = {rec({"P001", "L1", "T01", "A"}), rec({"P002", "L2", "T02", "b"}),
                         rec({"P003", "L9", "T03", {}})};
        lines = new FakeDataSet("ADOTable5", {{"line_id", FieldKind::Text, 10}, {"line_name", FieldKind::Text, 20}},
                                &window);
        // L2 stands before L1, so a list shown in table order can be told from a sorted one.
        lines->rows = {rec({"L2", "线路二"}), rec({"L1", "线路一"})};
        source = new TDataSource(&window);
        source->setDataSet(devices);
        lineSource = new TDataSource(&window);
        lineSource->setDataSet(lines);
        elsewhere = new QPushButton("x", &window);
        layout->addWidget(elsewhere);
    }

    // Puts the control into the window's layout and returns it with its own type, so creation and
    // binding can be chained.
    template <class W> W* add(W* w)
    {
        layout->addWidget(w);
        return w;
    }

    // The line list opens first, so its rows are readable by the time the first device record is
    // shown.
    void open()
    {
        lines->Open();
        devices->Open();
    }
    // Tests that rely on keyboard focus assert this before they type or move the focus, since
    // focus changes need an active window.
    bool shown() { return showActive(&window); }
    // Picks out the error messages alone, so a confirmation question does not count as a failure.
    QStringList errors() const
    {
        QStringList out;
        for (const auto& m : dialogs.messages)
            if (m.icon == ui::MsgIcon::Error)
                out << m.text;
        return out;
    }
};

// The edit is bound while the table is still closed in these tests; it has to fill itself when
// open() follows.
ui::TDBEdit* boundEdit(Fixture& f, const QString& field)
{
    auto* e = f.add(new ui::TDBEdit);
    e->setDataSource(f.source);
    e->setDataField(field);
    return e;
}

// ------------------------------------------------------------ TDBEdit

using DBEditTest = Fixture;

TEST_F(DBEditTest, ShowsNothingAndTakesNoInputWhileTheTableIsClosed)
{
    auto* e = boundEdit(*this, "tow_name");
    ASSERT_TRUE(shown());
    e->setFocus();
    // The key reaches a focused edit with no record behind it, and must leave no character there
    // to show up or be stored later.
    typeText(e, "X");
    EXPECT_EQ(e->text(), "");
    EXPECT_TRUE(e->isReadOnly());
    open();
    EXPECT_EQ(e->text(), "T01");
    EXPECT_FALSE(e->isReadOnly());
    EXPECT_EQ(e->maxLength(), 8);  // the column's defined size, in characters
    devices->Close();
    EXPECT_EQ(e->text(), "");
}

// Follows one edit through its stages: the first key moves the dataset to Edit, the text stays in
// the control, leaving it writes the field, and Post ends the edit.
TEST_F(DBEditTest, TypingStartsEditingAndFocusLeavingWritesTheField)
{
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    e->setFocus();
    // Clears any selection and puts the cursor at the end, so the typed character is appended and
    // does not replace "T01".
    e->end(false);
    EXPECT_EQ(devices->State(), DataSetState::Browse);
    typeText(e, "塔");
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(e->text(), "T01塔");
    EXPECT_EQ(devices->cell(0, "tow_name"), "T01");  // not yet handed in
    elsewhere->setFocus();
    EXPECT_EQ(devices->cell(0, "tow_name"), "T01塔");
    EXPECT_TRUE(devices->Modified());
    devices->Post();
    EXPECT_EQ(devices->State(), DataSetState::Browse);
    EXPECT_EQ(e->text(), "T01塔");
}

// Every road by which the text could change asks for editing first; on a
// read-only table each is refused and the text stays.
struct ChangeKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    QString text;
};

TEST_F(DBEditTest, EveryKindOfChangeAsksForEditingFirst)
{
    // Each entry is a key that would alter the text once part of it is selected; the name serves
    // only to label a failure.
    const ChangeKey cases[] = {
        {"printable", Qt::Key_X, Qt::NoModifier, "x"},           {"backspace", Qt::Key_Backspace, Qt::NoModifier, ""},
        {"delete", Qt::Key_Delete, Qt::NoModifier, ""},          {"ctrl+v", Qt::Key_V, Qt::ControlModifier, ""},
        {"shift+insert", Qt::Key_Insert, Qt::ShiftModifier, ""}, {"ctrl+x", Qt::Key_X, Qt::ControlModifier, ""},
    };
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    // The read-only pass comes first, and each pass runs all six keys against the same edit.
    for (bool readOnly : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (readOnly ? " read-only" : " writable"));
            // A writable case leaves the dataset in Edit; without the Cancel the next case could
            // not show that its own key started editing.
            if (devices->State() != DataSetState::Browse)
                devices->Cancel();
            devices->readOnly = readOnly;
            source->setDataSet(devices);  // shows the field again
            // Filled again for each case so that both paste keys have something to insert.
            QGuiApplication::clipboard()->setText("Z");
            e->setFocus();
            e->setCursorPosition(1);
            // With "T0" selected each key has a visible effect when allowed: "x" gives "x1", a
            // paste gives "Z1", and Backspace, Delete or Ctrl+X leave "1".
            e->setSelection(0, 2);
            QTest::keyClick(e, c.key, c.mods);
            if (readOnly) {
                EXPECT_EQ(e->text(), "T01");
                EXPECT_EQ(devices->State(), DataSetState::Browse);
            } else {
                EXPECT_NE(e->text(), "T01");
                EXPECT_EQ(devices->State(), DataSetState::Edit);
            }
        }
    }
    // The typed changes were cancelled or are still held by the edit, so none of the twelve runs
    // reached the record.
    EXPECT_EQ(devices->cell(0, "tow_name"), "T01");
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
}

// The context menu's Paste, Cut and Delete call the edit's own operations,
// not the keys: they too start editing first, or change nothing.
TEST_F(DBEditTest, ContextMenuOperationsAskForEditingToo)
{
    auto* e = boundEdit(*this, "tow_name");
    devices->readOnly = true;
    open();
    QGuiApplication::clipboard()->setText("Z");
    e->selectAll();
    // Called directly, so no key event takes part: a guard placed in key handling alone would let
    // this through.
    e->paste();
    e->cut();
    EXPECT_EQ(e->text(), "T01");
    EXPECT_EQ(devices->State(), DataSetState::Browse);

    devices->readOnly = false;
    // Attached again after the flag changes, as in the key test, so the edit is refreshed from the
    // record before the writable half.
    source->setDataSet(devices);
    e->selectAll();
    e->paste();
    EXPECT_EQ(e->text(), "Z");
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    // The window is not shown in this test and no focus change takes place, so the text is handed
    // in by an explicit call.
    e->UpdateRecord();
    EXPECT_EQ(devices->cell(0, "tow_name"), "Z");
}

TEST_F(DBEditTest, NavigationKeysDoNotStartEditing)
{
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    e->setFocus();
    for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End})
        QTest::keyClick(e, k);
    // Copying leaves the text as it is, so it must not start an edit either.
    QTest::keyClick(e, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(devices->State(), DataSetState::Browse);
}

// Esc acts on the control's text and not on the dataset: the record stays in Edit until Post or
// Cancel, and leaving the edit afterwards stores the same "T01".
TEST_F(DBEditTest, EscapeRestoresTheStoredValueSelectedAndKeepsEditing)
{
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    e->setFocus();
    e->end(false);
    typeText(e, "99");
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_EQ(e->text(), "T01");
    EXPECT_EQ(e->selectedText(), "T01");
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    elsewhere->setFocus();
    EXPECT_EQ(devices->cell(0, "tow_name"), "T01");
}

// The column's size holds what the user types, never what is stored: a value
// longer than its column (written by another program) shows whole, typing
// cannot lengthen it, and it is cut only by the user deleting.
TEST_F(DBEditTest, AStoredValueLongerThanTheColumnShowsWholeAndTypingCannotLengthenIt)
{
    // Written straight into the row before opening, past the edit's length limit; index 2 is
    // tow_name.
    devices->rows[0][2] = QStringLiteral("T01-长-塔名十二");  // 10 characters, column of 8
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    EXPECT_EQ(e->text(), "T01-长-塔名十二");
    e->setFocus();
    e->end(false);
    typeText(e, "X");  // starts editing; no room for the character
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(e->text(), "T01-长-塔名十二");

    // Position 4 is the character after "T01-". Replacing one character by one keeps the text at
    // 10, so it is accepted although 10 is over the column's 8.
    e->setSelection(4, 1);  // typing over a character keeps the length
    typeText(e, "短");
    EXPECT_EQ(e->text(), "T01-短-塔名十二");
    EXPECT_EQ(e->cursorPosition(), 5);
    elsewhere->setFocus();
    EXPECT_EQ(devices->cell(0, "tow_name"), "T01-短-塔名十二");

    // Deleting makes room only down to the column's size.
    e->setFocus();
    e->end(false);
    // Two deletions bring the text from 10 characters to 8, exactly the column's size, so the "Y"
    // that follows still finds no room.
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClick(e, Qt::Key_Backspace);
    typeText(e, "Y");
    EXPECT_EQ(e->text(), "T01-短-塔名");
    // QLineEdit cuts text longer than its maxLength, so the limit cannot stay at 8 while a longer
    // value shows; once the text fits, it has to be 8 again.
    EXPECT_EQ(e->maxLength(), 8);
    e->setCursorPosition(3);
    // Removes "-短-" after "T01", which leaves 5 characters and room for 3: of "ABCD" the first
    // three go in and "D" is dropped.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(e, Qt::Key_Delete);
    EXPECT_EQ(e->cursorPosition(), 3);
    typeText(e, "ABCD");
    EXPECT_EQ(e->text(), "T01ABC塔名");
    EXPECT_EQ(e->maxLength(), 8);

    // The stored value is now the one with "短", handed in when the focus left earlier; at 10
    // characters it has to pass the limit of 8 once more.
    QTest::keyClick(e, Qt::Key_Escape);  // the stored value comes back whole
    EXPECT_EQ(e->text(), "T01-短-塔名十二");
    devices->Cancel();
    // Moving from an overlong value to a short one must not carry a raised limit over to the next
    // record.
    devices->Next();
    EXPECT_EQ(e->text(), "T02");
    EXPECT_EQ(e->maxLength(), 8);
}

// The focus never leaves here, so Post itself has to collect the pending text from the edit before
// it stores the record.
TEST_F(DBEditTest, PostingHandsInTheTypedText)
{
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    e->setFocus();
    e->selectAll();
    typeText(e, "N1");
    devices->Post();  // the edit keeps the focus
    EXPECT_EQ(devices->cell(0, "tow_name"), "N1");
    EXPECT_EQ(devices->State(), DataSetState::Browse);
}

// With no record to edit, the dataset goes to Insert in place of Edit. Both characters arrive, so
// the key that started the record is not lost.
TEST_F(DBEditTest, OnAnEmptyTableTheFirstKeyStartsANewRecord)
{
    devices->rows.clear();
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    e->setFocus();
    typeText(e, "T9");
    EXPECT_EQ(devices->State(), DataSetState::Insert);
    devices->Post();
    ASSERT_EQ(devices->rows.size(), 1);
    EXPECT_EQ(devices->cell(0, "tow_name"), "T9");
}

TEST_F(DBEditTest, ARefusedValueKeepsTheFocusWithTheTextSelected)
{
    auto* e = boundEdit(*this, "tow_name");
    open();
    // The hook makes the dataset reject the value as it is set, before any Post, which is what
    // happens when the focus leaves the edit.
    devices->onSetField = [](const QString&, const QVariant& v) {
        if (v.toString().contains('!'))
            throw storage::EDatabaseError("Invalid value for field tow_name");
    };
    ASSERT_TRUE(shown());
    e->setFocus();
    e->end(false);
    typeText(e, "!");
    elsewhere->setFocus();
    // The exception text has no full stop; the reported message ends with one.
    EXPECT_EQ(errors(), QStringList{"Invalid value for field tow_name."});
    // The focus had been sent to the other button and must come back, with the whole refused text
    // selected so that the next key replaces it.
    EXPECT_TRUE(e->hasFocus());
    EXPECT_EQ(e->selectedText(), "T01!");
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    // UpdateRecord (page switching) throws instead of reporting.
    EXPECT_THROW(e->UpdateRecord(), storage::EDatabaseError);
}

// The two edits hand in their text by different roads: the first when the focus moves to the
// second, the second when Post asks for it. A refused Post must undo neither.
TEST_F(DBEditTest, APostTheDatabaseRefusesKeepsTheValuesAndTheEditState)
{
    auto* e = boundEdit(*this, "tow_name");
    auto* abc = boundEdit(*this, "ABC");
    open();
    // Thrown from the post hook, so the fields have already taken their new values when the
    // refusal comes.
    devices->onPost = [](const QVector<QVariant>&) {
        throw storage::EDatabaseError("UNIQUE constraint failed: tab_id_name.produ_id");
    };
    ASSERT_TRUE(shown());
    e->setFocus();
    e->selectAll();
    typeText(e, "T77");
    abc->setFocus();
    abc->selectAll();
    typeText(abc, "C");
    // A direct Post throws; guarded() turns the exception into an error message and returns false.
    EXPECT_FALSE(ui::guarded([&] { devices->Post(); }));
    EXPECT_EQ(errors(), QStringList{"UNIQUE constraint failed: tab_id_name.produ_id."});
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(e->text(), "T77");
    EXPECT_EQ(abc->text(), "C");
    EXPECT_EQ(devices->cell(0, "ABC"), "C");
}

// ------------------------------------------------------------ TDBText

TEST_F(Fixture, TextShowsTheFieldOfTheCurrentRecord)
{
    // Bound before opening, so the test sees all three steps: blank while closed, filled on open,
    // and changed when the current record moves.
    auto* t = add(new ui::TDBText);
    t->setDataSource(source);
    t->setDataField("produ_id");
    EXPECT_EQ(t->text(), "");
    open();
    EXPECT_EQ(t->text(), "P001");
    devices->Next();
    EXPECT_EQ(t->text(), "P002");
}

// ------------------------------------------------------------ TDBRadioGroup

ui::TDBRadioGroup* phaseGroup(Fixture& f)
{
    // The second list holds what is stored and the first what is shown, matched by position: "C 相"
    // at index 2 stands for "C".
    auto* g = f.add(new ui::TDBRadioGroup);
    g->setTitle("相位");
    g->setItems({"A 相", "B 相", "C 相"}, {"A", "B", "C"}, 3);
    g->setDataSource(f.source);
    g->setDataField("ABC");
    return g;
}

// The table holds one record per case, and moving through it checks the group's index. Near misses
// such as "a" or "A " must show no choice, since selecting a button for them would misreport what
// is stored.
TEST_F(Fixture, RadioGroupSelectsOnlyAnExactMatch)
{
    const struct {
        QVariant stored;
        int index;
    } cases[] = {{"A", 0}, {"B", 1},         {"C", 2},  {"a", -1},  {"c", -1},
                 {"", -1}, {QVariant(), -1}, {"D", -1}, {"A ", -1}, {"AB", -1}};
    // Empties the fixture's rows first, so that record i + 1 belongs to case i.
    devices->rows = {};
    for (const auto& c : cases)
        devices->rows << rec({"P", "L1", "T", c.stored});
    auto* g = phaseGroup(*this);
    open();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].stored.toString().toStdString());
        devices->setRecNo(i + 1);
        EXPECT_EQ(g->ItemIndex(), cases[i].index);
    }
    devices->Close();
    EXPECT_EQ(g->ItemIndex(), -1);
}

// Three ways out of a pending choice, run in sequence on one record: leaving stores "C", Esc drops
// "B" and returns to "C", and Post stores "A". Each step starts from the value the one before it
// left.
TEST_F(Fixture, RadioClickStartsEditingAndTheValueGoesInWhenTheFocusLeaves)
{
    auto* g = phaseGroup(*this);
    open();
    ASSERT_TRUE(shown());
    QTest::mouseClick(g->button(2), Qt::LeftButton);
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(g->ItemIndex(), 2);
    // The click changes the dataset's state and the group's index, but the field waits until the
    // choice is handed in.
    EXPECT_EQ(devices->cell(0, "ABC"), "A");
    elsewhere->setFocus();
    EXPECT_EQ(devices->cell(0, "ABC"), "C");

    // Esc puts the stored value back.
    QTest::mouseClick(g->button(1), Qt::LeftButton);
    EXPECT_EQ(g->ItemIndex(), 1);
    QTest::keyClick(g->button(1), Qt::Key_Escape);
    EXPECT_EQ(g->ItemIndex(), 2);

    // Posting hands the choice in too.
    QTest::mouseClick(g->button(0), Qt::LeftButton);
    devices->Post();
    EXPECT_EQ(devices->cell(0, "ABC"), "A");
}

// A refused click must also leave the button display alone: the group shows no choice while closed
// and stays on the stored "A" when read-only.
TEST_F(Fixture, RadioClickIsIgnoredWhenTheTableCannotChange)
{
    auto* g = phaseGroup(*this);
    ASSERT_TRUE(shown());
    QTest::mouseClick(g->button(1), Qt::LeftButton);  // closed
    EXPECT_EQ(g->ItemIndex(), -1);
    devices->readOnly = true;
    open();
    QTest::mouseClick(g->button(1), Qt::LeftButton);
    // Focus is moved to another button without a click, so Space is tried on a button that is not
    // the selected one.
    g->button(2)->setFocus();
    QTest::keyClick(g->button(2), Qt::Key_Space);
    EXPECT_EQ(g->ItemIndex(), 0);
    EXPECT_EQ(devices->State(), DataSetState::Browse);
}

// ------------------------------------------------------------ TDBLookupComboBox

ui::TDBLookupComboBox* lineBox(Fixture& f)
{
    auto* c = f.add(new ui::TDBLookupComboBox);
    c->setDataSource(f.source);
    c->setDataField("line_id");
    c->setListSource(f.lineSource);
    c->setKeyField("line_id");
    c->setListField("line_name");
    return c;
}

// Walks the three devices: L1 and L2 find their names, while L9 has no match and must leave the
// box blank, not on the previous record's line.
TEST_F(Fixture, LookupShowsTheLineNameOrNothing)
{
    auto* c = lineBox(*this);
    EXPECT_EQ(c->currentText(), "");
    open();
    EXPECT_EQ(c->maxVisibleItems(), 7);
    ASSERT_EQ(c->count(), 2);
    EXPECT_EQ(c->itemText(0), "线路二");  // the table's order
    EXPECT_EQ(c->currentText(), "线路一");
    devices->Next();
    EXPECT_EQ(c->currentText(), "线路二");
    devices->Next();  // L9 has no line
    EXPECT_EQ(c->currentIndex(), -1);
    EXPECT_EQ(c->currentText(), "");
    // Filling the list means reading the line table through, and that must not move its current
    // record, which other controls may share.
    EXPECT_EQ(lines->RecNo(), 1);  // reading the list left it where it was
    EXPECT_TRUE(lines->Bof());
}

TEST_F(Fixture, LookupChoiceStartsEditingAndSetsTheKey)
{
    auto* c = lineBox(*this);
    open();
    // Entry 0 is L2, because the list keeps the table's order. The key is in the record right
    // after the call, without a focus change or Post.
    c->choose(0);
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(devices->cell(0, "line_id"), "L2");
    EXPECT_EQ(c->currentText(), "线路二");
    devices->Cancel();
    EXPECT_EQ(c->currentText(), "线路一");
    devices->readOnly = true;
    // The same choice on a read-only table changes neither the record nor the box, which still
    // names the line of L1.
    c->choose(0);
    EXPECT_EQ(devices->State(), DataSetState::Browse);
    EXPECT_EQ(c->currentText(), "线路一");
}

// ------------------------------------------------------------ TDBGrid

ui::TDBGrid* deviceGrid(Fixture& f)
{
    // A single column is enough here, and keeps column index 0 as produ_id throughout the grid
    // tests.
    auto* g = f.add(new ui::TDBGrid);
    g->setDataSource(f.source);
    g->setColumns({"produ_id"}, {"产品编号"});
    return g;
}

// Joins the row headers into one string, with a dot for a blank one, so row count, current row and
// its state are compared at once: "..I" is three rows with the last in Edit.
QString indicators(ui::TDBGrid* g)
{
    QString out;
    for (int r = 0; r < g->model()->rowCount(); ++r) {
        const QString s = g->model()->headerData(r, Qt::Vertical).toString();
        out += s.isEmpty() ? QStringLiteral(".") : s;
    }
    return out;
}

TEST_F(Fixture, GridListsTheRecordsAndFollowsTheCurrentOne)
{
    auto* g = deviceGrid(*this);
    EXPECT_EQ(g->model()->rowCount(), 0);
    open();
    ASSERT_EQ(g->model()->rowCount(), 3);
    EXPECT_EQ(g->model()->headerData(0, Qt::Horizontal).toString(), "产品编号");
    EXPECT_EQ(g->model()->index(2, 0).data().toString(), "P003");
    EXPECT_EQ(indicators(g), "▶..");
    EXPECT_TRUE(devices->Bof());  // reading the rows kept the flags
    devices->Last();
    EXPECT_EQ(g->currentIndex().row(), 2);
    EXPECT_EQ(indicators(g), "..▶");
    devices->Edit();
    EXPECT_EQ(indicators(g), "..I");
    devices->Insert();
    // Insert puts the new record at the current position, index 2, and pushes P003 down to index
    // 3, which gives four marks.
    EXPECT_EQ(indicators(g), "..*.");
}

// The same typed text is ended in two ways. Cancel has to discard text the edit still holds, and a
// click on another row has to store it in the old record before the move.
TEST_F(Fixture, ClickingAnotherRowStoresAChangedTowerAndCancelDropsIt)
{
    auto* g = deviceGrid(*this);
    auto* tower = boundEdit(*this, "tow_name");
    auto* nav = add(new ui::TDBNavigator);
    nav->setDataSource(source);
    open();
    ASSERT_TRUE(shown());

    tower->setFocus();
    tower->selectAll();
    typeText(tower, "新塔");
    nav->button(ui::TDBNavigator::nbCancel)->click();
    EXPECT_EQ(tower->text(), "T01");
    EXPECT_EQ(devices->State(), DataSetState::Browse);

    tower->setFocus();
    tower->selectAll();
    typeText(tower, "新塔");
    // The rectangle is in viewport coordinates, so the click is sent to the viewport and not to
    // the grid itself.
    const QRect r = g->visualRect(g->model()->index(1, 0));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    // Record numbers start at 1 while grid rows start at 0, so row 1 is record 2.
    EXPECT_EQ(devices->RecNo(), 2);
    EXPECT_EQ(devices->State(), DataSetState::Browse);
    EXPECT_EQ(devices->cell(0, "tow_name"), "新塔");
    EXPECT_EQ(tower->text(), "T02");
    EXPECT_TRUE(errors().isEmpty());
}

// A new record with nothing typed in it is disposable: a second Down adds no other, and leaving
// the grid removes it, so the count goes 3, 4, 3 and the last device is current again.
TEST_F(Fixture, DownOnTheLastRowAppendsAndLeavingTheGridDropsIt)
{
    auto* g = deviceGrid(*this);
    auto* tower = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    devices->Last();
    QTest::keyClick(g, Qt::Key_Down);
    EXPECT_EQ(devices->State(), DataSetState::Insert);
    EXPECT_EQ(g->model()->rowCount(), 4);
    QTest::keyClick(g, Qt::Key_Down);  // no second blank record
    EXPECT_EQ(g->model()->rowCount(), 4);
    tower->setFocus();
    EXPECT_EQ(devices->State(), DataSetState::Browse);
    EXPECT_EQ(devices->rows.size(), 3);
    EXPECT_EQ(g->model()->rowCount(), 3);
    EXPECT_EQ(tower->text(), "T03");
}

TEST_F(Fixture, TypingIntoANewGridRowKeepsItAndEnterWritesTheCell)
{
    auto* g = deviceGrid(*this);
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    // The new record takes the first record's place and the old rows move down, so it is record 1
    // and grid row 0.
    QTest::keyClick(g, Qt::Key_Insert);  // at the current row
    EXPECT_EQ(devices->State(), DataSetState::Insert);
    EXPECT_EQ(devices->RecNo(), 1);
    typeText(g, "P");  // opens the cell editor with the first key
    EXPECT_EQ(g->currentIndex().row(), 0);
    // The editor is created by the grid, so the test reaches it through the focus; the cast fails
    // if the grid itself still has it.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    typeText(editor, "9");
    EXPECT_EQ(editor->text(), "P9");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits through the event queue
    EXPECT_EQ(devices->cell(0, "produ_id"), "P9");
    // The counterpart of the untouched new row: this one has a value, so leaving the grid must not
    // drop it.
    elsewhere->setFocus();
    EXPECT_EQ(devices->State(), DataSetState::Insert);  // changed: kept
    devices->Post();
    EXPECT_EQ(g->model()->index(0, 0).data().toString(), "P9");
    EXPECT_EQ(g->model()->rowCount(), 4);
}

// A key that makes a new record while a cell of the last row is being typed
// into: the text goes into the record and the record is posted before the
// new one starts.
struct KeyCase {
    const char* name;
    Qt::Key key;
    // Down appends, so the typed record stays at row 2 and the new one is row 3, "...*". Insert
    // puts the new record at row 2 and pushes the typed one to row 3, "..*.".
    int typedRow;  // where the typed record stands afterwards
    const char* indicators;  // and the new record, current, being inserted
};
// Lets GoogleTest print a readable name for the parameter; it is found through the namespace of
// KeyCase, so the two have to stay together.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}
// Adds the parameter to the shared fixture, as TEST_P requires.
struct NewRecordKey : Fixture, ::testing::WithParamInterface<KeyCase> { };

TEST_P(NewRecordKey, HandsInTheTypedCellFirst)
{
    const KeyCase& c = GetParam();
    auto* g = deviceGrid(*this);
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    devices->Last();
    typeText(g, "X");
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    typeText(editor, "9");
    // Sent to the open cell editor and not to the grid, so the text is still uncommitted when the
    // request for a new record comes.
    QTest::keyClick(editor, c.key);
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    // One post, for the typed record; the new one is only being inserted and is not stored yet.
    EXPECT_EQ(devices->posts, 1);
    EXPECT_EQ(devices->cell(c.typedRow, "produ_id"), "X9");
    EXPECT_EQ(g->model()->index(c.typedRow, 0).data().toString(), "X9");
    EXPECT_EQ(devices->State(), DataSetState::Insert);
    EXPECT_EQ(g->model()->rowCount(), 4);
    EXPECT_EQ(indicators(g), c.indicators);
    EXPECT_EQ(QApplication::focusWidget(), g);  // the cell editor is closed
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, so they have no spaces or plus signs.
INSTANTIATE_TEST_SUITE_P(Keys, NewRecordKey,
                         ::testing::Values(KeyCase{"DownOnTheLastRow", Qt::Key_Down, 2, "...*"},
                                           KeyCase{"Insert", Qt::Key_Insert, 3, "..*."}),
                         [](const auto& info) { return std::string(info.param.name); });

// The typed text is refused when the record is posted: no new record, the
// record keeps the text and stays in edit state.
TEST_F(Fixture, DownOnTheLastRowWhenThePostIsRefusedMakesNoNewRecord)
{
    auto* g = deviceGrid(*this);
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    devices->Last();
    typeText(g, "X");
    // The opening "X" and these ten digits make 11 characters. The cell editor lets them all in,
    // so the limit is first met when the record is posted.
    typeText(QApplication::focusWidget(), "0123456789");  // longer than the column's 10
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(errors(), QStringList{"Value too long for column \"produ_id\""});
    // The refusal comes before a post is counted, and the field already holds the long text, so
    // the user can shorten it.
    EXPECT_EQ(devices->posts, 0);
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(devices->cell(2, "produ_id"), "X0123456789");
    EXPECT_EQ(g->model()->rowCount(), 3);
    EXPECT_EQ(g->model()->index(2, 0).data().toString(), "X0123456789");
}

// Esc goes to the editor before anything is committed, so the opening "Q" must reach neither the
// record nor the grid's display.
TEST_F(Fixture, EscapeInTheCellDropsTheTyping)
{
    auto* g = deviceGrid(*this);
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    typeText(g, "Q");
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(devices->cell(0, "produ_id"), "P001");
    EXPECT_EQ(g->model()->index(0, 0).data().toString(), "P001");
}

TEST_F(Fixture, CtrlDeleteAsksAndDeletesOnlyOnOk)
{
    auto* g = deviceGrid(*this);
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    // Answers are button indexes, used up in order. The second key press finds none left and gets
    // the default button, 0.
    dialogs.nextAnswers = {1};  // Esc: "Cancel"
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(dialogs.messages.size(), 1);
    // A reference into the message list: use it only before the next dialog, since adding a
    // message may move the elements.
    const ui::MessageRequest& m = dialogs.messages.first();
    EXPECT_EQ(m.title, "Confirm");
    EXPECT_EQ(m.text, "Delete record?");
    EXPECT_EQ(m.icon, ui::MsgIcon::Question);
    EXPECT_EQ(m.buttons, (QStringList{"OK", "Cancel"}));
    EXPECT_EQ(m.defaultButton, 0);
    EXPECT_EQ(m.escapeButton, 1);
    EXPECT_EQ(devices->rows.size(), 3);
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);  // Enter: "OK"
    EXPECT_EQ(devices->rows.size(), 2);
    EXPECT_EQ(g->model()->rowCount(), 2);
    EXPECT_EQ(g->model()->index(0, 0).data().toString(), "P002");
}

// ------------------------------------------------------------ TDBNavigator

QString enabled(ui::TDBNavigator* n)
{
    QString s;
    for (int i = 0; i < ui::TDBNavigator::ButtonCount; ++i)
        s += n->button(ui::TDBNavigator::NavigateBtn(i))->isEnabled() ? '1' : '0';
    return s;
}

TEST_F(Fixture, NavigatorEnablingFollowsTheTable)
{
    auto* n = add(new ui::TDBNavigator);
    n->setDataSource(source);
    //                 first prior next last insert delete edit post cancel refresh
    EXPECT_EQ(enabled(n), "0000000000");
    open();
    // On the first record First and Prior are off; Post and Cancel are off because nothing is
    // being edited.
    EXPECT_EQ(enabled(n), "0011111001");
    devices->Next();
    EXPECT_EQ(enabled(n), "1111111001");
    devices->Last();
    EXPECT_EQ(enabled(n), "1100111001");
    devices->Edit();
    // Edit changes the right-hand part alone: the Edit button goes off, Post and Cancel come on,
    // and the position buttons still show the last record.
    EXPECT_EQ(enabled(n), "1100110111");
    devices->Cancel();
    devices->readOnly = true;
    // The move makes the navigator look at the table again after the flag was set directly; of all
    // the buttons only Next and Last remain.
    devices->First();
    EXPECT_EQ(enabled(n), "0011000000");
    devices->Close();
    EXPECT_EQ(enabled(n), "0000000000");
    for (int i = 0; i < ui::TDBNavigator::ButtonCount; ++i) {
        EXPECT_TRUE(n->button(ui::TDBNavigator::NavigateBtn(i))->toolTip().isEmpty());
        EXPECT_FALSE(n->button(ui::TDBNavigator::NavigateBtn(i))->icon().isNull());
    }
}

TEST_F(Fixture, NavigatorOnAnEmptyTable)
{
    devices->rows.clear();
    auto* n = add(new ui::TDBNavigator);
    n->setDataSource(source);
    open();
    // Edit stays on although there is no record, while Delete has nothing to act on and is off.
    EXPECT_EQ(enabled(n), "0000101001");
    // BtnClick runs the action directly, without a mouse event or focus change.
    n->BtnClick(ui::TDBNavigator::nbInsert);
    EXPECT_EQ(devices->State(), DataSetState::Insert);
    EXPECT_EQ(enabled(n), "1111110111");  // a new record clears both flags
    n->BtnClick(ui::TDBNavigator::nbDelete);  // a record being inserted is cancelled
    EXPECT_EQ(devices->State(), DataSetState::Browse);
    EXPECT_EQ(devices->rows.size(), 0);
    EXPECT_EQ(enabled(n), "0000101001");
}

TEST_F(Fixture, NavigatorDeleteAsksFirst)
{
    auto* n = add(new ui::TDBNavigator);
    n->setDataSource(source);
    open();
    // The first request is answered Cancel and the second OK, so the row count stays at 3 and then
    // drops to 2.
    dialogs.nextAnswers = {1, 0};
    n->BtnClick(ui::TDBNavigator::nbDelete);
    EXPECT_EQ(devices->rows.size(), 3);
    n->BtnClick(ui::TDBNavigator::nbDelete);
    EXPECT_EQ(devices->rows.size(), 2);
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages.at(1).text, "Delete record?");
}

// Since the button takes no focus, the edit gets no focus-leaving event; the move itself has to
// collect "T5" and post it to record 1 before record 2 is shown.
TEST_F(Fixture, NavigatorMoveStoresTheFocusedEditsTypedText)
{
    auto* tower = boundEdit(*this, "tow_name");
    auto* n = add(new ui::TDBNavigator);
    n->setDataSource(source);
    open();
    ASSERT_TRUE(shown());
    tower->setFocus();
    tower->selectAll();
    typeText(tower, "T5");
    QTest::mouseClick(n->button(ui::TDBNavigator::nbNext), Qt::LeftButton);
    EXPECT_TRUE(tower->hasFocus());  // the buttons take no focus
    EXPECT_EQ(devices->cell(0, "tow_name"), "T5");
    EXPECT_EQ(devices->RecNo(), 2);
    EXPECT_EQ(tower->text(), "T02");
}

TEST_F(Fixture, NavigatorPostFailureIsReportedAndKeepsTheRecord)
{
    auto* tower = boundEdit(*this, "tow_name");
    auto* n = add(new ui::TDBNavigator);
    n->setDataSource(source);
    open();
    ASSERT_TRUE(shown());
    tower->setFocus();
    tower->selectAll();
    typeText(tower, "TOO-LONG-NAME");  // the edit stops at 8 characters
    EXPECT_EQ(tower->text(), "TOO-LONG");
    // Installed after typing, so the text has passed the edit's own limit and the refusal comes
    // from the post alone.
    devices->onPost = [](const QVector<QVariant>&) {
        throw storage::EDatabaseError("Row was changed by another user");
    };
    n->BtnClick(ui::TDBNavigator::nbPost);
    EXPECT_EQ(errors(), QStringList{"Row was changed by another user."});
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(tower->text(), "TOO-LONG");
    // Post and Cancel stay enabled after the failure, so the user can try again or give up the
    // change; First and Prior are off because the record is still the first.
    EXPECT_EQ(enabled(n), "0011110111");
}

}  // namespace
