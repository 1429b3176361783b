/*
 * Forwards the host's calls to the server list and the engine, and copies the current scene into a
 * project file for the engine to send to its servers. submitProject saves the scene, creates a
 * project record and copies block by block; EndSequence lets the engine finish with the servers
 * before it deletes that file. Removal takes the engine's server lock, because the engine walks
 * the list by index.
 */
#include "netrender/manager/NetManager.h"

#include <filesystem>
#include <vector>

#include "netrender/log/Log.h"

namespace netrender {

NetManager::NetManager(NetLib& lib, Log& log, ServerList& servers, NetSettings& settings)
    : settings_(settings), log_(log), servers_(servers), root_(hostRootFolder()),
      engine_(lib, log, servers, settings) {
    // The lambda calls the virtual function when a change comes, so a derived class's override is
    // reached although the engine is set up in this constructor.
    engine_.setRefresh([this](int i) { refreshServer(i); });
}

NetManager::~NetManager() = default;

std::string NetManager::projectsFolder() const {
    return settings_.projectDir.empty() ? defaultProjectDir().string() : settings_.projectDir;
}

int NetManager::serverCount() const { return servers_.count(); }

std::shared_ptr<ServerEntry> NetManager::serverEntry(int i) const { return servers_.entry(i); }

int NetManager::addServer(const NetAddress& address) { return servers_.addByAddress(address); }

int NetManager::removeServer(int i) {
    std::lock_guard<std::recursive_mutex> hold(engine_.serverLock());
    return servers_.remove(i);
}

int NetManager::renameServer(int i, const std::string& name) { return servers_.setName(i, name); }

void NetManager::loadServers() { servers_.load(settings_, root_); }

std::error_code NetManager::saveServers() { return servers_.save(settings_, root_); }

void NetManager::beginSequence() { log_.Print("Begin Sequence"); }

int NetManager::submitProject(const std::string& name, bool overwrite) {
    log_.Print("Submiting project");
    const int r = saveScene(name, overwrite);
    log_.Print("NetManager::submitProject; saveScene: %i", r);
    if (r != 0)
        return r;
    int id = 0;
    // The scene is open from here on, so each way out has to close it.
    if (const int e = engine_.projects().create(projectsFolder(), name, id); e != 0) {
        closeScene();
        return e;
    }
    std::vector<unsigned char> buffer(8192);
    int result = 0;
    for (;;) {
        std::size_t n = 0;
        if ((result = readScene(buffer.data(), buffer.size(), n)) != 0)
            break;
        std::size_t written = 0;
        if (n > 0 && (result = engine_.projects().write(id, buffer.data(), n, written)) != 0)
            break;
        // A short block marks the end: 20000 bytes come as 8192, 8192 and 3616, and an exact
        // multiple of 8192 ends with an empty read.
        if (n != buffer.size())
            break;
    }
    closeScene();
    engine_.projects().close(id);
    return result;
}

int NetManager::EndSequence() {
    engine_.EndSequence();
    const ProjectRecord& p = engine_.projects().current();
    std::error_code error;
    if (p.path.empty() || !std::filesystem::remove(p.path, error))
        log_.Print("NetManager::EndSequence; Can't delete project file: %s", p.path.c_str());
    engine_.projects().clearCurrent();
    return 0;
}

} // namespace netrender
