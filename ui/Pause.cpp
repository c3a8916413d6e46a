/*
 * Each wait calls the stored function, or blocks the calling thread while that is empty.
 */
#include "Pause.h"

#include <QThread>

namespace ui {

namespace {
PauseFunction& replacement()
{
    // Built empty on first use.
    static PauseFunction f;
    return f;
}
}  // namespace

void pause(unsigned milliseconds)
{
    if (const PauseFunction& f = replacement())
        f(milliseconds);
    else
        QThread::msleep(milliseconds);
}

void setPause(PauseFunction f)
{
    replacement() = std::move(f);
}

}  // namespace ui
