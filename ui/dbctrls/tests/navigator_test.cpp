// The navigator: which buttons it enables, and its moves, deletes and posts.
#include "BoundFixture.h"

namespace {

// One digit per button, in the order of the NavigateBtn values, which must run from 0 to
// kButtonCount - 1 for the cast to hold. The column heading in the next test names the positions.
QString enabled(ui::TDBNavigator* n)
{
    QString s;
    for (int i = 0; i < ui::TDBNavigator::kButtonCount; ++i)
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
    // At the first record Bof is set, so first and prior are off; post and cancel are off because
    // nothing is being edited.
    EXPECT_EQ(enabled(n), "0011111001");
    devices->Next();
    EXPECT_EQ(enabled(n), "1111111001");
    devices->Last();
    EXPECT_EQ(enabled(n), "1100111001");
    devices->Edit();
    // Edit state turns edit off and post and cancel on. The record is still the last one, so next
    // and last stay off.
    EXPECT_EQ(enabled(n), "1100110111");
    devices->Cancel();
    // Setting readOnly is a plain assignment. The mask is read only after the First() that
    // follows, and then just next and last remain; refresh goes off together with the changing
    // buttons.
    devices->readOnly = true;
    devices->First();
    EXPECT_EQ(enabled(n), "0011000000");
    devices->Close();
    EXPECT_EQ(enabled(n), "0000000000");
    for (int i = 0; i < ui::TDBNavigator::kButtonCount; ++i) {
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
    // With no records both ends are reached at once, so all four moves are off and there is
    // nothing to delete. Edit stays on beside insert and refresh.
    EXPECT_EQ(enabled(n), "0000101001");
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
    // Button 1 is Cancel and 0 is OK: the first question leaves three records, the second leaves
    // two.
    dialogs.nextAnswers = {1, 0};
    n->BtnClick(ui::TDBNavigator::nbDelete);
    EXPECT_EQ(devices->rows.size(), 3);
    n->BtnClick(ui::TDBNavigator::nbDelete);
    EXPECT_EQ(devices->rows.size(), 2);
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages.at(1).text, "Delete record?");
}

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
    // A real mouse click, not BtnClick, so that the button's focus behaviour is tested too. As the
    // edit never loses the focus, the move itself has to collect T5 and post it before going to
    // record 2.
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
    // Set after the typing, so only the post fails. The edit's text has already passed the
    // column's limit of 8 and cannot be the cause of the error.
    devices->onPost = [](const QVector<QVariant>&) {
        throw storage::EDatabaseError("Row was changed by another user");
    };
    n->BtnClick(ui::TDBNavigator::nbPost);
    EXPECT_EQ(errors(), QStringList{"Row was changed by another user."});
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(tower->text(), "TOO-LONG");
    // Still the first record and still in edit state: first, prior and edit are off, while post
    // and cancel stay on so the user can try again or give up.
    EXPECT_EQ(enabled(n), "0011110111");
}

}  // namespace
