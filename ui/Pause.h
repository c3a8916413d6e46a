// The window's pauses (the download exchange waits before its replies, the
// port settles after opening) go through one function, like the boxes through
// the dialog service, so that tests can run an exchange without waiting. The
// program really sleeps: the window is meant to freeze meanwhile.
#pragma once

#include <functional>

namespace ui {

void pause(unsigned milliseconds);

using PauseFunction = std::function<void(unsigned milliseconds)>;
// Replaces the pause; an empty function restores the real one.
void setPause(PauseFunction replacement);

}  // namespace ui
