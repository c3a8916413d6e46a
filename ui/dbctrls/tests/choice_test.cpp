// The bound radio group and lookup box: what they show and how a choice
// becomes an edit of the record.
#include "BoundFixture.h"

namespace {

// ------------------------------------------------------------ TDBRadioGroup

ui::TDBRadioGroup* phaseGroup(Fixture& f)
{
    // Labels and stored values are parallel lists: choosing "B 相" puts "B" in the field, and a
    // stored "B" selects button 1.
    auto* g = f.add(new ui::TDBRadioGroup);
    g->setTitle("相位");
    g->setItems({"A 相", "B 相", "C 相"}, {"A", "B", "C"}, 3);
    g->setDataSource(f.source);
    g->setDataField("ABC");
    return g;
}

// Comparison is by the whole string, case included: "a", "A " and "AB" all give -1, as do an empty
// and a null field.
TEST_F(Fixture, RadioGroupSelectsOnlyAnExactMatch)
{
    const struct {
        QVariant stored;
        int index;
    } cases[] = {{"A", 0}, {"B", 1},         {"C", 2},  {"a", -1},  {"c", -1},
                 {"", -1}, {QVariant(), -1}, {"D", -1}, {"A ", -1}, {"AB", -1}};
    devices->rows = {};
    for (const auto& c : cases)
        devices->rows << rec({"P", "L1", "T", c.stored});
    auto* g = phaseGroup(*this);
    open();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].stored.toString().toStdString());
        // Record numbers start at 1, so case i sits in record i + 1.
        devices->setRecNo(i + 1);
        EXPECT_EQ(g->ItemIndex(), cases[i].index);
    }
    devices->Close();
    EXPECT_EQ(g->ItemIndex(), -1);
}

TEST_F(Fixture, RadioClickStartsEditingAndTheValueGoesInWhenTheFocusLeaves)
{
    auto* g = phaseGroup(*this);
    open();
    ASSERT_TRUE(shown());
    QTest::mouseClick(g->button(2), Qt::LeftButton);
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(g->ItemIndex(), 2);
    // Until the focus leaves, the group alone holds the new choice; the record still has the old
    // value although it is already in Edit state.
    EXPECT_EQ(devices->cell(0, "ABC"), "A");
    elsewhere->setFocus();
    EXPECT_EQ(devices->cell(0, "ABC"), "C");

    // Esc puts the stored value back.
    QTest::mouseClick(g->button(1), Qt::LeftButton);
    EXPECT_EQ(g->ItemIndex(), 1);
    QTest::keyClick(g->button(1), Qt::Key_Escape);
    // The focus change above stored "C", so Esc returns to button 2 and not to the first "A".
    EXPECT_EQ(g->ItemIndex(), 2);

    // Posting hands the choice in too.
    QTest::mouseClick(g->button(0), Qt::LeftButton);
    devices->Post();
    EXPECT_EQ(devices->cell(0, "ABC"), "A");
}

// Both ways to be unchangeable are covered: a closed table, which selects nothing, and a read-only
// one, which keeps the stored "A" at index 0 against mouse and Space alike.
TEST_F(Fixture, RadioClickIsIgnoredWhenTheTableCannotChange)
{
    auto* g = phaseGroup(*this);
    ASSERT_TRUE(shown());
    QTest::mouseClick(g->button(1), Qt::LeftButton);  // closed
    EXPECT_EQ(g->ItemIndex(), -1);
    devices->readOnly = true;
    open();
    QTest::mouseClick(g->button(1), Qt::LeftButton);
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
    EXPECT_EQ(lines->RecNo(), 1);  // reading the list left it where it was
    EXPECT_TRUE(lines->Bof());
}

// Unlike the radio group, the box writes the key at once, with no focus change. Entry 0 is L2, so
// the record goes from L1 to L2, and Cancel brings L1 and its name back.
TEST_F(Fixture, LookupChoiceStartsEditingAndSetsTheKey)
{
    auto* c = lineBox(*this);
    open();
    c->choose(0);
    EXPECT_EQ(devices->State(), DataSetState::Edit);
    EXPECT_EQ(devices->cell(0, "line_id"), "L2");
    EXPECT_EQ(c->currentText(), "线路二");
    devices->Cancel();
    EXPECT_EQ(c->currentText(), "线路一");
    devices->readOnly = true;
    c->choose(0);
    EXPECT_EQ(devices->State(), DataSetState::Browse);
    EXPECT_EQ(c->currentText(), "线路一");
}

}  // namespace
