#pragma once
// NetRenderLibrary: the distributed-rendering library as one renderer object binds it. The
// renderer looks for the library file in each of the host's plug-in folders in turn, keeps the
// first that loads, and looks its eleven entry points up by name. A missing library or entry
// point leaves a null pointer; every caller checks the pointer and skips the call, so without
// the library the renderer renders locally. Each renderer object owns its own binding and the
// library stays loaded while the binding lives. Used on the host's thread.

#include <string>

#include "common/ConsoleRef.h"
#include "platform/Library.h"

struct SequenceData;
struct FrameData;
struct RegionRect;
class DoneCallback;
class Console;
class ISave;
class ILoad;
class Interface;

// The entry points, exported with C linkage by the distributed-rendering library. Results of
// the sequence and frame calls: 0 go on, greater than 0 cancelled, less than 0 failed.
using NetBeginSequenceProc = int(SequenceData* sd, void* reserved);
using NetBeginFrameProc = int(FrameData* fd, Console* console);
using NetRenderRegionProc = int(RegionRect* frameRegion, DoneCallback* done);
using NetEndFrameProc = int();
using NetEndSequenceProc = int();
using NetInitProc = int();
using NetDoneProc = int();
using NetRefreshProc = int();
using NetSaveProc = int(ISave* isave);
using NetLoadProc = int(ILoad* iload);
using NetEditProc = int();

// The file name a new renderer looks for unless SetNetRenderDLLName changed it.
inline constexpr const char* kDefaultNetRenderLibrary = "OrvoNet50.dlu";

struct NetRenderEntryPoints {
    NetBeginSequenceProc* NetBeginSequence = nullptr;
    NetBeginFrameProc* NetBeginFrame = nullptr;
    NetRenderRegionProc* NetRenderRegion = nullptr;
    NetEndFrameProc* NetEndFrame = nullptr;
    NetEndSequenceProc* NetEndSequence = nullptr;
    NetInitProc* NetInit = nullptr;
    NetDoneProc* NetDone = nullptr;
    NetRefreshProc* NetRefresh = nullptr;
    NetSaveProc* NetSave = nullptr;
    NetLoadProc* NetLoad = nullptr;
    NetEditProc* NetEdit = nullptr;
};

class NetRenderLibrary {
public:
    // Tries `fileName` in each plug-in folder of `ip` (folder text directly followed by the
    // name) and binds the entry points of the first that loads. Logs the search on `log`.
    // A name with a folder part of its own is refused: the library is found only in the
    // host's plug-in folders.
    void bind(Interface& ip, const std::string& fileName, ConsoleRef log);
    // Lets go of the library; every entry point becomes null.
    void unbind();

    bool isLoaded() const { return lib_.isLoaded(); }
    const std::string& path() const { return path_; }
    const NetRenderEntryPoints& entry() const { return entry_; }

private:
    platform::Library lib_;
    std::string path_;
    NetRenderEntryPoints entry_;
};

// The library file name new renderer objects look for; SetNetRenderDLLName changes it.
const char* netRenderLibraryName();
void setNetRenderLibraryName(const char* name);
