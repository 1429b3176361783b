/*
 * Returns all counters and flags to zero, except the log switch.
 */
#include "common/SilentConsole.h"

int SilentConsole::reset() {
    total_ = 0;
    done_ = 0;
    abort_ = 0;
    state_ = 0;
    indent_ = 0;
    return 0;
}
