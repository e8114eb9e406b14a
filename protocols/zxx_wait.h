#pragma once
// A short pause that processes pending events (not user input), with a
// process-wide nesting counter that the device object consults: events that
// arrive during such a pause stay queued until it ends.

class ZXXWait {
public:
    static int wait(int, int, int);
    static bool idleLoopActive();
};
