// A bound control that holds typed text not yet handed to its record.
// Page switching asks the focused control to hand it in; UpdateRecord()
// throws when the value is refused, and the switch is then abandoned.
#pragma once

namespace ui {

struct IDataAwareControl {
    virtual ~IDataAwareControl() = default;
    virtual void UpdateRecord() = 0;
};

}  // namespace ui
