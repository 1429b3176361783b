#pragma once
// ServerHost: what a render server needs of the host it runs in and of the renderer: loading a
// received scene on the host's user-interface thread, the renderer's fill of a SequenceData for
// the loaded scene, and the render core's five steps. The program's server uses the host and
// the render core (HostServerHost); tests drive a server with a stand-in.

#include <memory>
#include <string>

struct SequenceData;
struct FrameData;
struct OVRegionData;

namespace netrender {

class Log;

class ServerHost {
public:
    virtual ~ServerHost() = default;
    // Loads the scene file; 0 on success, -1 when the host could not load it.
    virtual int loadScene(const std::string& path) = 0;
    // Fills `out` for the loaded scene through the renderer; 1 when it was filled, 0 when
    // there is no renderer or it did not fill the record.
    virtual int fillSequenceData(SequenceData& out) = 0;
    virtual void beginSequence(SequenceData* sd) = 0;
    virtual void beginFrame(FrameData* fd) = 0;
    virtual void renderRegion(OVRegionData* region) = 0;
    virtual void endFrame() = 0;
    virtual void endSequence() = 0;
};

// The host and the render core of this process. The renderer library is looked for in the
// host's plug-in folders only; `log` gets the alert when it is missing.
std::unique_ptr<ServerHost> makeHostServerHost(Log& log);

} // namespace netrender
