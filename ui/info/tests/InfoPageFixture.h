// The window on its information entry page over a fixture database of its
// own, read and written by the real table component; on SQLite, and on
// PostgreSQL when a test server is given.
#pragma once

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
using storage::Engine;
using ui::testing::typeText;

// A fixture database of its own, on SQLite or on the PostgreSQL test server.
struct Database : storage::testing::TestDatabase {
    explicit Database(Engine e, bool withRows = true) : TestDatabase(e) { makeFixture(withRows); }
    void exec(const QStringList& statements) const { storage::testing::execOn(where(), statements); }
    // One value read back through a connection of its own.
    QString scalar(const QString& sql) const
    {
        QString out;
        storage::TADOConnection c;
        c.setConnectionString(storage::buildConnectionString(where()));
        c.Open();
        QSqlQuery q(c.database());
        if (q.exec(sql) && q.next())
            out = q.value(0).toString();
        return out;
    }
};

class InfoPage : public ::testing::Test {
protected:
    ui::testing::FakeDialogs dialogs;
    std::unique_ptr<Database> db;
    std::unique_ptr<TForm1> form;

    // The window on page 1, shown and active; its tables open over `db` unless told not to.
    TForm1& start(bool openTables = true)
    {
        form = std::make_unique<TForm1>();
        if (openTables) {
            form->ADOConnection1->setConnectionString(storage::buildConnectionString(db->where()));
            form->ADOConnection1->Open();
            for (auto* t : {form->ADOTable1, form->ADOTable2, form->ADOTable3, form->ADOTable5})
                t->Open();
        }
        EXPECT_TRUE(ui::testing::showActive(form.get()));
        // Showing the window runs the start-up sequence, which finds no start-up
        // file here and says so; the tables were opened above.
        dialogs.messages.clear();
        form->selectPage(1);
        return *form;
    }
    void useDatabase(Engine e, bool withRows = true) { db = std::make_unique<Database>(e, withRows); }
    QStringList errors() const { return dialogs.errors(); }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    // A radio button reacts on its circle and caption only.
    static void click(QRadioButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2)); }
    static void replaceText(ui::TDBEdit* e, const QString& text)
    {
        e->setFocus();
        e->selectAll();
        typeText(e, text);
    }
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
    void clickRow(int row)
    {
        ui::TDBGrid* g = form->DBGrid1;
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(row, 0)).center());
    }
};
