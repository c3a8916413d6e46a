// The fixture of the bound-control tests: a device register and a line list
// in in-memory datasets that follow the record-editing model, and the window
// holding the controls under test.
#pragma once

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

// Builds one stored row in the order of the dataset's fields; an empty pair of braces among the
// values gives an invalid QVariant, which stands for NULL.
inline QVector<QVariant> rec(std::initializer_list<QVariant> v)
{
    return QVector<QVariant>(v);
}

// A device register and a line list, the window holding the controls under test.
struct Fixture : ::testing::Test {
    // Declared before window and therefore destroyed after it, so it still exists while the
    // controls are being torn down.
    ui::testing::FakeDialogs dialogs;
    // Parent of the datasets, the data sources and the button made in SetUp(), so the raw pointers
    // below need no delete and hold until the fixture ends.
    QWidget window;
    QVBoxLayout* layout = nullptr;
    FakeDataSet* devices = nullptr;
    FakeDataSet* lines = nullptr;
    TDataSource* source = nullptr;
    TDataSource* lineSource = nullptr;
    QPushButton* elsewhere = nullptr;  // somewhere for the focus to go

    // Leaves both datasets closed, so that a test can change rows or add controls before it calls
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
        // The third device names a line, L9, that the line list lacks, and its ABC is NULL; the
        // second has a lower-case "b", which an exact match against "B" misses.
        devices->rows = {rec({"P001", "L1", "T01", "A"}), rec({"P002", "L2", "T02", "b"}),
                         rec({"P003", "L9", "T03", {}})};
        lines = new FakeDataSet("ADOTable5", {{"line_id", FieldKind::Text, 10}, {"line_name", FieldKind::Text, 20}},
                                &window);
        // Stored with L2 first, so a look-up that went by position instead of by line_id would
        // find the wrong name.
        lines->rows = {rec({"L2", "线路二"}), rec({"L1", "线路一"})};
        source = new TDataSource(&window);
        source->setDataSet(devices);
        lineSource = new TDataSource(&window);
        lineSource->setDataSet(lines);
        elsewhere = new QPushButton("x", &window);
        layout->addWidget(elsewhere);
    }

    // The layout gives the widget the window as its parent, so the window deletes it; the pointer
    // comes back with its own type for further set-up.
    template <class W> W* add(W* w)
    {
        layout->addWidget(w);
        return w;
    }

    void open()
    {
        // The line list opens first and can already be read when devices announces its first
        // record.
        lines->Open();
        devices->Open();
    }
    bool shown() { return showActive(&window); }
    QStringList errors() const { return dialogs.errors(); }
};

inline ui::TDBEdit* boundEdit(Fixture& f, const QString& field)
{
    auto* e = f.add(new ui::TDBEdit);
    e->setDataSource(f.source);
    e->setDataField(field);
    return e;
}
