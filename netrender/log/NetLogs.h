#pragma once
// NetLogs: the log objects of distributed rendering and its two log groups.
//
//   server log: a FileLog, then a DebugLog; the file "OVSRVLOG.TXT", appended to; opened by
//     the render server's start.
//   manager log: a DebugLog, then a FileLog; the file "OVNMLOG.TXT", appended to; opened by
//     the manager's start.
//
// The files live in the host's root folder. A group that was never opened has no members and
// discards what is written to it (the server log in an interactive host, the manager log in a
// render server). The groups are never closed before the object goes.

#include <string_view>

#include "netrender/log/DebugLog.h"
#include "netrender/log/FileLog.h"
#include "netrender/log/MultiLog.h"

namespace netrender {

class NetLogs {
public:
    NetLogs() = default;
    NetLogs(const NetLogs&) = delete;
    NetLogs& operator=(const NetLogs&) = delete;

    // Adds the group's members (once) and opens its file in `folder`, appending. Answers what
    // the file's open answered (0, or the system error code; the group then writes to the
    // debug output only).
    int openServerLog(std::string_view folder);
    int openManagerLog(std::string_view folder);

    MultiLog serverLog;
    MultiLog managerLog;

private:
    FileLog serverFile_, managerFile_;
    DebugLog serverDebug_, managerDebug_;
};

} // namespace netrender
