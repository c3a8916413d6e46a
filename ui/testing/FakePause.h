// A pause for tests: records every pause the window asks for and returns at
// once, so that an exchange runs without waiting through them.
#pragma once

#include "Pause.h"

#include <QList>

namespace ui::testing {

class FakePause final {
public:
    FakePause()
    {
        setPause([this](unsigned milliseconds) { asked << milliseconds; });
    }
    ~FakePause() { setPause({}); }
    FakePause(const FakePause&) = delete;
    FakePause& operator=(const FakePause&) = delete;

    QList<unsigned> asked;  // every pause, in order, in milliseconds
};

}  // namespace ui::testing
