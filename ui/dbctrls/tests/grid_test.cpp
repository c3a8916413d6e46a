// The bound grid: the rows it lists, and how typing, moving and new records
// reach the dataset.
#include "BoundFixture.h"

namespace {

// The grid gets its source and its single column while the table is still closed, since the tests
// call this before open(); the rows must then appear through the source's notification alone.
// Column 0 is produ_id, which is why the tests read that field through index(row, 0).
ui::TDBGrid* deviceGrid(Fixture& f)
{
    auto* g = f.add(new ui::TDBGrid);
    g->setDataSource(f.source);
    g->setColumns({"produ_id"}, {"产品编号"});
    return g;
}

// Joins the row headers from top to bottom, with a dot for a row whose header is blank. With
// one-character marks the string also gives the row count: "..*." is four rows with the new record
// third.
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
    // Insert puts the new record in front of the current one. The current row was 2, so the blank
    // record takes row 2 and the old last record moves to row 3.
    devices->Insert();
    EXPECT_EQ(indicators(g), "..*.");
}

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
    // click() moves no focus, so the typed text has not been handed in when Cancel runs. Cancel
    // has to drop both the edit state and the text still sitting in the edit.
    nav->button(ui::TDBNavigator::nbCancel)->click();
    EXPECT_EQ(tower->text(), "T01");
    EXPECT_EQ(devices->State(), DataSetState::Browse);

    tower->setFocus();
    tower->selectAll();
    typeText(tower, "新塔");
    // The cell's rectangle is only meaningful once the window is laid out, hence the shown()
    // above. The click goes to the viewport because an item view takes its mouse events there.
    const QRect r = g->visualRect(g->model()->index(1, 0));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(devices->RecNo(), 2);
    EXPECT_EQ(devices->State(), DataSetState::Browse);
    // The click makes the tower edit lose the focus or hand in its text, then posts record 1 and
    // moves to record 2. RecNo counts from 1 while cell() and the model count from 0, so RecNo 2
    // is model row 1.
    EXPECT_EQ(devices->cell(0, "tow_name"), "新塔");
    EXPECT_EQ(tower->text(), "T02");
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(Fixture, DownOnTheLastRowAppendsAndLeavingTheGridDropsIt)
{
    auto* g = deviceGrid(*this);
    auto* tower = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    // Down appends only from the last row, so the test goes there first. The row count then runs
    // 3, 4, 4, 3: one append, a second Down that adds nothing, and the untouched record dropped
    // when the focus leaves.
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
    // Dropping the blank record makes the last stored one current again, so the tower edit shows
    // T03 rather than staying empty.
    EXPECT_EQ(tower->text(), "T03");
}

TEST_F(Fixture, TypingIntoANewGridRowKeepsItAndEnterWritesTheCell)
{
    auto* g = deviceGrid(*this);
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    QTest::keyClick(g, Qt::Key_Insert);  // at the current row
    EXPECT_EQ(devices->State(), DataSetState::Insert);
    EXPECT_EQ(devices->RecNo(), 1);
    typeText(g, "P");  // opens the cell editor with the first key
    EXPECT_EQ(g->currentIndex().row(), 0);
    // The first key goes to the grid, which opens an editor and gives it the focus. Later keys
    // must be sent to that editor, and it is found through the focus widget because the delegate
    // creates it.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    typeText(editor, "9");
    EXPECT_EQ(editor->text(), "P9");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits through the event queue
    EXPECT_EQ(devices->cell(0, "produ_id"), "P9");
    // Leaving the grid drops a new record only while nothing has been entered. Here the cell
    // already holds P9, so the record survives the focus change and can still be posted.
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
    int typedRow;  // where the typed record stands afterwards
    const char* indicators;  // and the new record, current, being inserted
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the struct's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}
// Adding WithParamInterface to Fixture lets TEST_P run with the same dataset, source and helpers
// as the plain tests.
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
    QTest::keyClick(editor, c.key);
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    // Exactly one post: the typed record is stored, while the new record that follows is still
    // being inserted.
    EXPECT_EQ(devices->posts, 1);
    EXPECT_EQ(devices->cell(c.typedRow, "produ_id"), "X9");
    EXPECT_EQ(g->model()->index(c.typedRow, 0).data().toString(), "X9");
    EXPECT_EQ(devices->State(), DataSetState::Insert);
    EXPECT_EQ(g->model()->rowCount(), 4);
    EXPECT_EQ(indicators(g), c.indicators);
    EXPECT_EQ(QApplication::focusWidget(), g);  // the cell editor is closed
}

// Both cases start on row 2 of three. Down appends, so X9 stays on row 2 and the new record is row
// 3, "...*". Insert places the new record at row 2 and pushes X9 to row 3, "..*.".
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
    // The X that opened the editor plus ten digits makes 11 characters, one more than the column
    // takes. The cell editor lets them in, so the refusal comes from the dataset and not from the
    // typing.
    typeText(QApplication::focusWidget(), "0123456789");  // longer than the column's 10
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(errors(), QStringList{"Value too long for column \"produ_id\""});
    EXPECT_EQ(devices->posts, 0);
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(devices->cell(2, "produ_id"), "X0123456789");
    EXPECT_EQ(g->model()->rowCount(), 3);
    EXPECT_EQ(g->model()->index(2, 0).data().toString(), "X0123456789");
}

TEST_F(Fixture, EscapeInTheCellDropsTheTyping)
{
    auto* g = deviceGrid(*this);
    open();
    ASSERT_TRUE(shown());
    g->setFocus();
    typeText(g, "Q");
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // Escape goes to the editor, not the grid. The stored field and the model are checked
    // separately, because the grid could show the old value while the record had already taken the
    // Q.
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
    // Queued answers are button indexes and are used up one per question. This queue holds a
    // single 1, so the second Ctrl+Delete finds it empty and gets the default button, 0.
    dialogs.nextAnswers = {1};  // Esc: "Cancel"
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(dialogs.messages.size(), 1);
    // A reference into the recorded list, to which the second question adds another entry. The
    // checks on m therefore all come before the second key press.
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

}  // namespace
