// A control bound to a record field (or, for a grid, to the current record).
// Before the window moves the focus away from such a control on its own (a
// page switch), and before a data source's dataset posts, the control is
// asked to hand its pending text to the record; a refusal is thrown as an
// exception and keeps the focus where it was.
#pragma once

namespace storage {
class TDataSource;
}

namespace ui {

struct IDataAwareControl {
    virtual ~IDataAwareControl() = default;
    // Writes the control's pending text into its record. Throws (a
    // std::exception subclass with a UTF-8 what()) when the record refuses it.
    virtual void UpdateRecord() = 0;
    // The data source the control works on: a post through another data
    // source leaves the control's text alone. Null: none named, asked
    // whatever posts.
    virtual storage::TDataSource* DataSource() const { return nullptr; }
};

}  // namespace ui
