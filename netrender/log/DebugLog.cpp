/*
 * Hands text on with an explicit precision, so it needs no terminating zero.
 */
#include "netrender/log/DebugLog.h"

#include <algorithm>

#include "host/core/HostDebug.h"

namespace netrender {

void DebugLog::write(const char* text, std::size_t length) {
    DebugPrint("%.*s", int(std::min(length, kMaxWrite)), text);
}

} // namespace netrender
