// The bound edit and text over the in-memory dataset: what they show, when
// they start editing, when they hand in text, and what happens when the
// dataset refuses.
#include "BoundFixture.h"

namespace {

// ------------------------------------------------------------ TDBEdit

using DBEditTest = Fixture;

TEST_F(DBEditTest, ShowsNothingAndTakesNoInputWhileTheTableIsClosed)
{
    auto* e = boundEdit(*this, "tow_name");
    ASSERT_TRUE(shown());
    e->setFocus();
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

TEST_F(DBEditTest, TypingStartsEditingAndFocusLeavingWritesTheField)
{
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    e->setFocus();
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
    const ChangeKey cases[] = {
        {"printable", Qt::Key_X, Qt::NoModifier, "x"},           {"backspace", Qt::Key_Backspace, Qt::NoModifier, ""},
        {"delete", Qt::Key_Delete, Qt::NoModifier, ""},          {"ctrl+v", Qt::Key_V, Qt::ControlModifier, ""},
        {"shift+insert", Qt::Key_Insert, Qt::ShiftModifier, ""}, {"ctrl+x", Qt::Key_X, Qt::ControlModifier, ""},
    };
    auto* e = boundEdit(*this, "tow_name");
    open();
    ASSERT_TRUE(shown());
    for (bool readOnly : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (readOnly ? " read-only" : " writable"));
            if (devices->State() != DataSetState::Browse)
                devices->Cancel();
            devices->readOnly = readOnly;
            source->setDataSet(devices);  // shows the field again
            QGuiApplication::clipboard()->setText("Z");
            e->setFocus();
            e->setCursorPosition(1);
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
    e->paste();
    e->cut();
    EXPECT_EQ(e->text(), "T01");
    EXPECT_EQ(devices->State(), DataSetState::Browse);

    devices->readOnly = false;
    source->setDataSet(devices);
    e->selectAll();
    e->paste();
    EXPECT_EQ(e->text(), "Z");
    EXPECT_EQ(devices->State(), DataSetState::Edit);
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
    QTest::keyClick(e, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(devices->State(), DataSetState::Browse);
}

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

    e->setSelection(4, 1);  // typing over a character keeps the length
    typeText(e, "短");
    EXPECT_EQ(e->text(), "T01-短-塔名十二");
    EXPECT_EQ(e->cursorPosition(), 5);
    elsewhere->setFocus();
    EXPECT_EQ(devices->cell(0, "tow_name"), "T01-短-塔名十二");

    // Deleting makes room only down to the column's size.
    e->setFocus();
    e->end(false);
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClick(e, Qt::Key_Backspace);
    typeText(e, "Y");
    EXPECT_EQ(e->text(), "T01-短-塔名");
    EXPECT_EQ(e->maxLength(), 8);
    e->setCursorPosition(3);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(e, Qt::Key_Delete);
    EXPECT_EQ(e->cursorPosition(), 3);
    typeText(e, "ABCD");
    EXPECT_EQ(e->text(), "T01ABC塔名");
    EXPECT_EQ(e->maxLength(), 8);

    QTest::keyClick(e, Qt::Key_Escape);  // the stored value comes back whole
    EXPECT_EQ(e->text(), "T01-短-塔名十二");
    devices->Cancel();
    devices->Next();
    EXPECT_EQ(e->text(), "T02");
    EXPECT_EQ(e->maxLength(), 8);
}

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
    devices->onSetField = [](const QString&, const QVariant& v) {
        if (v.toString().contains('!'))
            throw storage::EDatabaseError("Invalid value for field tow_name");
    };
    ASSERT_TRUE(shown());
    e->setFocus();
    e->end(false);
    typeText(e, "!");
    elsewhere->setFocus();
    EXPECT_EQ(errors(), QStringList{"Invalid value for field tow_name."});
    EXPECT_TRUE(e->hasFocus());
    EXPECT_EQ(e->selectedText(), "T01!");
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    // UpdateRecord (page switching) throws instead of reporting.
    EXPECT_THROW(e->UpdateRecord(), storage::EDatabaseError);
}

TEST_F(DBEditTest, APostTheDatabaseRefusesKeepsTheValuesAndTheEditState)
{
    auto* e = boundEdit(*this, "tow_name");
    auto* abc = boundEdit(*this, "ABC");
    open();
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
    auto* t = add(new ui::TDBText);
    t->setDataSource(source);
    t->setDataField("produ_id");
    EXPECT_EQ(t->text(), "");
    open();
    EXPECT_EQ(t->text(), "P001");
    devices->Next();
    EXPECT_EQ(t->text(), "P002");
}

}  // namespace
