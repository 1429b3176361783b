/*
 * Connects the server to the host application and the render core in the same process. The
 * constructor searches the host's plug-in folders for the renderer library and takes one function
 * from it, which fillSequenceData later calls on the current renderer. The sequence, frame and
 * region steps go straight to the core's global functions.
 */
#include "netrender/server/ServerHost.h"

#include "core/render/RenderApi.h"
#include "host/core/Interface.h"
#include "host/render/Renderer.h"
#include "netrender/log/Log.h"
#include "netrender/module/OVNGUP.h"
#include "platform/Library.h"

namespace netrender {

namespace {

using SetSequenceDataProc = int(Animatable* renderer, SequenceData* out);

class HostServerHost final : public ServerHost {
public:
    explicit HostServerHost(Log& log) {
        log.Print("Beginsequence: About to load ORender50.dlr");
        Interface* ip = GetCOREInterface();
        // Stops at the first folder whose library loads. The file name is appended as it is, so a
        // folder has to end in its separator.
        for (int i = 0; i < ip->GetPlugInEntryCount() && !lib_.isLoaded(); i++)
            if (const char* dir = ip->GetPlugInDir(i))
                lib_.load(std::string(dir) + "ORender50.dlr");
        if (!lib_.isLoaded())
            log.Alert("Could not load the ORender module!");
        else
            fill_ = lib_.function<SetSequenceDataProc>("SetSequenceData");
    }

    int loadScene(const std::string& path) override { return OVNGUP::loadScene(path.c_str()); }

    int fillSequenceData(SequenceData& out) override {
        Renderer* r = GetCOREInterface()->GetCurrentRenderer();
        if (!fill_ || !r)
            return 0;
        return fill_(r, &out);
    }

    // The leading :: is needed: without it each of these members would call itself.
    void beginSequence(SequenceData* sd) override { ::beginSequence(sd); }
    void beginFrame(FrameData* fd) override { ::beginFrame(fd); }
    void renderRegion(OVRegionData* region) override { ::renderRegion(region); }
    void endFrame() override { ::endFrame(); }
    void endSequence() override { ::endSequence(); }

private:
    platform::Library lib_;
    SetSequenceDataProc* fill_ = nullptr;
};

} // namespace

std::unique_ptr<ServerHost> makeHostServerHost(Log& log) {
    return std::make_unique<HostServerHost>(log);
}

} // namespace netrender
