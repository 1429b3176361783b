/*
 * Fills a log group with its file and debug log at the first opening, then opens the file for
 * appending in the root folder.
 */
#include "netrender/log/NetLogs.h"

#include "netrender/settings/SettingsFiles.h"

namespace netrender {

namespace {

int openGroup(MultiLog& group, Log& first, Log& second, FileLog& file, std::string_view folder,
              const char* name) {
    // A second opening would otherwise add the members again and double each line.
    if (group.memberCount() == 0) {
        group.add(&first);
        group.add(&second);
    }
    const std::filesystem::path path = rootFilePath(folder, name);
    // Both members are already in the group here, so its debug output still works.
    if (path.empty())
        return ENOENT;
    return file.open(path.string(), FileLog::kModeAppend);
}

} // namespace

int NetLogs::openServerLog(std::string_view folder) {
    return openGroup(serverLog, serverFile_, serverDebug_, serverFile_, folder, kServerLogFile);
}

int NetLogs::openManagerLog(std::string_view folder) {
    return openGroup(managerLog, managerDebug_, managerFile_, managerFile_, folder,
                     kManagerLogFile);
}

} // namespace netrender
