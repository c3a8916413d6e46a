// A control bound to a record field. Before the window moves the focus away
// from such a control on its own (a page switch), it asks the control to hand
// its pending text to the record; a refusal is thrown as an exception and
// keeps the focus where it was.
#pragma once

namespace ui {

struct IDataAwareControl {
    virtual ~IDataAwareControl() = default;
    // Writes the control's pending text into its record. Throws (a
    // std::exception subclass with a UTF-8 what()) when the record refuses it.
    virtual void UpdateRecord() = 0;
};

}  // namespace ui
