/*
 * Counts pauses rather than flagging them, so a nested pause ending does not unmark the outer one.
 */
#include "protocols/zxx_wait.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {
int g_nesting = 0;  // GUI thread only
}

int ZXXWait::wait(int, int, int)
{
    ++g_nesting;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 100);
    --g_nesting;
    return 0;
}

bool ZXXWait::idleLoopActive()
{
    return g_nesting != 0;
}
