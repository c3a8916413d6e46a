// The device register on the information entry page: the bound controls
// show the current record, and typing, moving, new records and deletes reach
// the database as the user expects.
#include "InfoPageFixture.h"

namespace {

TEST_F(InfoPage, DeviceFieldsShowTheCurrentRecord)
{
    useDatabase(Engine::Sqlite);
    db->exec(
        {"insert into tab_id_name (produ_id, line_id, tow_name, ABC) values ('201701020005', 'L99', '020号', '')"});
    TForm1& f = start();
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 5);
    EXPECT_EQ(f.DBText2->text(), "201701020001");
    EXPECT_EQ(f.DBEdit2->text(), "001号");
    EXPECT_EQ(f.DBLookupComboBox1->currentText(), "东城线");
    EXPECT_EQ(f.DBRadioGroup1->ItemIndex(), 0);
    f.ADOTable1->setRecNo(4);  // ABC 'a'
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
    const QString longName = QString(50, u'塔') + QStringLiteral("0123456789");
    db->exec({QStringLiteral("update tab_id_name set tow_name = '%1' where id = 2").arg(longName)});
    TForm1& f = start();
    f.ADOTable1->setRecNo(2);
    EXPECT_EQ(f.DBEdit2->text(), longName);

    click(f.DBRadioGroup1->button(2));
    click(f.DBNavigator1->button(ui::TDBNavigator::nbPost));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select ABC || tow_name from tab_id_name where id = 2"), "C" + longName);

    f.DBEdit2->setFocus();
    f.DBEdit2->end(false);
    typeText(f.DBEdit2, "X");  // no room beyond what is stored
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
    EXPECT_EQ(f.DBGrid1->model()->rowCount(), 5);
    EXPECT_EQ(f.DBText2->text(), "");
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
    typeText(f.DBGrid1, "2");
    auto* editor = QApplication::focusWidget();
    ASSERT_NE(editor, f.DBGrid1);
    typeText(editor, "0170102");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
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
        QString stored;  // produ_id in the table's order, as the database holds them
        DataSetState state;
        int gridRows;
        int currentRow;
        int typedRow;  // where the grid shows the typed text, -1 nowhere
    };
    auto press = [](Qt::Key k) { return [k](TForm1&, QWidget* editor) { QTest::keyClick(editor, k); }; };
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
        useDatabase(Engine::Sqlite);
        TForm1& f = start();
        clickRow(c.row);
        ASSERT_EQ(f.ADOTable1->RecNo(), c.row + 1);
        typeText(f.DBGrid1, "2");
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, f.DBGrid1);
        typeText(editor, "099");
        ASSERT_EQ(qobject_cast<QLineEdit*>(editor)->text(), "2099");
        c.key(f, editor);
        QApplication::processEvents();
        EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
        EXPECT_EQ(db->scalar("select group_concat(produ_id, ',') from (select produ_id from tab_id_name order by id)"),
                  c.stored);
        EXPECT_EQ(f.ADOTable1->State(), c.state);
        EXPECT_EQ(f.DBGrid1->model()->rowCount(), c.gridRows);
        EXPECT_EQ(f.DBGrid1->dataModel()->currentRow(), c.currentRow);
        for (int r = 0; r < f.DBGrid1->model()->rowCount(); ++r)
            EXPECT_EQ(f.DBGrid1->model()->index(r, 0).data().toString() == "2099", r == c.typedRow) << "row " << r;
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

QString enabledButtons(TForm1& f)
{
    QString s;
    for (int i = 0; i < ui::TDBNavigator::kButtonCount; ++i)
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
    EXPECT_EQ(enabledButtons(f).mid(4), "110111");
    click(f.DBNavigator1->button(ui::TDBNavigator::nbPost));
    EXPECT_TRUE(errors().isEmpty()) << errors().join('|').toStdString();
    EXPECT_EQ(db->scalar("select tow_name from tab_id_name"), "001号");
    EXPECT_EQ(enabledButtons(f).mid(4), "111001");
}

}  // namespace
