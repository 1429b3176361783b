/*
 * Finds the distributed-rendering library in the host's plug-in folders, loads it and resolves its
 * entry points into a table. The file name is kept in a process-wide buffer that callers read and
 * pass to bind.
 */
#include "plugin/renderer/NetRenderLibrary.h"

#include <cstring>

#include "host/core/Interface.h"

namespace {

// The name buffer of the library: 511 characters and the terminating zero.
constexpr std::size_t kNameBufferSize = 512;
char gLibraryName[kNameBufferSize] = "OrvoNet50.dlu";

// Always writes the output, null when no library is loaded.
template <class F> void lookUp(platform::Library& lib, const char* name, F*& out) {
    out = lib.isLoaded() ? lib.function<F>(name) : nullptr;
}

} // namespace

// Points at the shared buffer itself, so a later set changes the text behind a pointer already
// handed out.
const char* netRenderLibraryName() { return gLibraryName; }

void setNetRenderLibraryName(const char* name) {
    if (!name)
        return;
    std::strncpy(gLibraryName, name, kNameBufferSize - 1);
    // strncpy adds no terminator when the name fills the space, so longer names are cut to 511
    // characters.
    gLibraryName[kNameBufferSize - 1] = '\0';
}

void NetRenderLibrary::bind(Interface& ip, const std::string& fileName, ConsoleRef log) {
    // Drops the previous library first, so a failed search leaves nothing from it behind.
    unbind();
    log.log(LOG_RENDERER, 500, "Looking for distributed renderer...\n");
    // A plain file name only: a name that reaches out of the plug-in folders would load code
    // from anywhere.
    const bool plainName = !fileName.empty() && fileName.find('/') == std::string::npos &&
                           fileName != "." && fileName != "..";
    for (int i = 0; plainName && i < ip.GetPlugInEntryCount(); i++) {
        const char* dir = ip.GetPlugInDir(i);
        if (!dir)
            continue;
        // No separator is inserted, so the folder text must already end in one. The first
        // candidate that loads wins.
        const std::string candidate = std::string(dir) + fileName;
        if (lib_.load(candidate)) {
            path_ = candidate;
            log.log(LOG_RENDERER, 500, "Loading distributed renderer: %s\n", candidate.c_str());
            break;
        }
    }
    if (!lib_.isLoaded())
        log.log(LOG_RENDERER, 500, "Distributed renderer not found.\n");

    log.log(LOG_RENDERER, 500, "Getting distributed renderer entry points.\n");
    // Runs even when nothing was loaded; every entry is then null.
    lookUp(lib_, "NetBeginSequence", entry_.NetBeginSequence);
    lookUp(lib_, "NetBeginFrame", entry_.NetBeginFrame);
    lookUp(lib_, "NetRenderRegion", entry_.NetRenderRegion);
    lookUp(lib_, "NetEndFrame", entry_.NetEndFrame);
    lookUp(lib_, "NetEndSequence", entry_.NetEndSequence);
    lookUp(lib_, "NetInit", entry_.NetInit);
    lookUp(lib_, "NetDone", entry_.NetDone);
    lookUp(lib_, "NetRefresh", entry_.NetRefresh);
    lookUp(lib_, "NetSave", entry_.NetSave);
    lookUp(lib_, "NetLoad", entry_.NetLoad);
    lookUp(lib_, "NetEdit", entry_.NetEdit);
}

void NetRenderLibrary::unbind() {
    // The pointers lead into the library's code, so they are cleared before it is unloaded.
    entry_ = NetRenderEntryPoints{};
    lib_.unload();
    path_.clear();
}
