// The host's entry points of the distributed-rendering library: its two classes, and the
// distributed-rendering entry points the renderer binds by name. The library starts its role
// at the host's start-up notification.

#include "common/records/FrameData.h"
#include "common/records/RegionRect.h"
#include "common/records/SequenceData.h"
#include "host/core/ClassDesc.h"
#include "host/core/Notify.h"
#include "host/core/PluginApi.h"
#include "host/core/UtilityObj.h"
#include "netrender/module/OVNGUP.h"
#include "netrender/module/OrvoNetModule.h"

namespace {

using netrender::OrvoNetModule;

// The do-nothing utility object of the hidden class.
class OVNGUPUtility final : public UtilityObj {
public:
    void BeginEditParams(Interface*, IUtil*) override {}
    void EndEditParams(Interface*, IUtil*) override {}
    // Nothing is freed, because the object is a static of the library and not on the heap.
    void DeleteThis() override {}
};
OVNGUPUtility theOVNGUP;

class OrvoNetClassDesc final : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    // The one utility object, which holds the settings window.
    void* Create(BOOL) override {
        // The cast to UtilityObj comes before the conversion to void*, since a void* carries no
        // type and a later cast back to UtilityObj* must find exactly that base's address. The
        // object belongs to the module, so repeated calls answer the same one.
        return static_cast<UtilityObj*>(&OrvoNetModule::instance().utility);
    }
    const char* ClassName() override { return "OrvoNet"; }
    SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x75092663, 0x25102001); }
    const char* Category() override { return "Zavik Group"; }
    const char* InternalName() override { return "OrvoNet"; }
};

class OVNGUPClassDesc final : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    // Hands out the same static object at each call, cast to its base for the same reason as in
    // the other descriptor.
    void* Create(BOOL) override { return static_cast<UtilityObj*>(&theOVNGUP); }
    const char* ClassName() override { return "OVNGUP"; }
    SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x46f3c845, 0x302aeda1); }
    const char* Category() override { return "ZavikGroup"; }
    const char* InternalName() override { return "OVNGUP"; }
};

OrvoNetClassDesc orvoNetDesc;
OVNGUPClassDesc ovngupDesc;

// Runs on the start-up notification, OVNGUP's handler first and then the module's start. Until
// that start the render entry points below find no manager.
void onStartup(void* param, NotifyInfo* info) {
    OVNGUP::onSystemStartup(param, info);
    OrvoNetModule::instance().start();
}

// Registers for the start-up notification while the library is loaded.
struct StartupRegistration {
    // Registration happens while the library's statics are constructed. The destructor passes the
    // same function, parameter and code, so that the host holds no pointer to onStartup once the
    // library's statics are gone.
    StartupRegistration() { RegisterNotification(onStartup, nullptr, NOTIFY_SYSTEM_STARTUP); }
    ~StartupRegistration() { UnRegisterNotification(onStartup, nullptr, NOTIFY_SYSTEM_STARTUP); }
} startupRegistration;

// Gate for the render entry points: null until the module has started, which each caller must
// check before it uses the engine.
netrender::OrvoNetManager* manager() {
    OrvoNetModule& m = OrvoNetModule::instance();
    return m.started() ? m.manager() : nullptr;
}

} // namespace

ORVO_PLUGIN_EXPORT const char* LibDescription() {
    return "Utility driving the Orvo distributed rendering";
}

// Must agree with the indices LibClassDesc answers, 0 and 1.
ORVO_PLUGIN_EXPORT int LibNumberClasses() { return 2; }

// The descriptors are statics of the library, so the caller must not delete them; an index out of
// range gives null.
ORVO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) {
    switch (i) {
    case 0:
        return &orvoNetDesc;
    case 1:
        return &ovngupDesc;
    default:
        return nullptr;
    }
}

ORVO_PLUGIN_EXPORT ULONG LibVersion() { return 0x13880800; }

ORVO_PLUGIN_EXPORT int NetInit() { return 1; }
ORVO_PLUGIN_EXPORT int NetRefresh() { return -8; }
ORVO_PLUGIN_EXPORT int NetDone() { return -1; }

// Only posts a message to the module's update thread, so the settings window is handled there and
// not on the caller's thread. An open window gets WM_SHOWSETTINGS, a closed one WM_OPENSETTINGS;
// with a thread id of 0 nothing is posted. The answer is -1 in each case.
ORVO_PLUGIN_EXPORT int NetEdit() {
    OrvoNetModule& m = OrvoNetModule::instance();
    if (const std::uint32_t t = m.updateThread())
        platform::postThreadMessage(t, m.utility.settings().isOpen() ? netrender::WM_SHOWSETTINGS
                                                                     : netrender::WM_OPENSETTINGS,
                                    0, 0);
    return -1;
}

// The order matters: the manager begins its sequence, the project is submitted, and only then does
// the engine begin. A nonzero result of the submission is passed on and the engine is not called.
ORVO_PLUGIN_EXPORT int NetBeginSequence(SequenceData* sd, void*) {
    netrender::OrvoNetManager* m = manager();
    if (!m)
        return -1;
    m->beginSequence();
    if (const int r = m->submitProject(netrender::NetManager::kClientSceneName, true); r != 0)
        return r;
    return m->engine().BeginSequence(sd);
}

ORVO_PLUGIN_EXPORT int NetBeginFrame(FrameData* fd, Console* console) {
    netrender::OrvoNetManager* m = manager();
    return m ? m->engine().BeginFrame(fd, console) : -1;
}

ORVO_PLUGIN_EXPORT int NetRenderRegion(RegionRect* frame, DoneCallback* done) {
    netrender::OrvoNetManager* m = manager();
    return m ? m->engine().Render(frame, done) : -1;
}

// Without a manager the two end calls answer 0, while the begin and render calls answer -1.
ORVO_PLUGIN_EXPORT int NetEndFrame() {
    netrender::OrvoNetManager* m = manager();
    return m ? m->engine().EndFrame() : 0;
}

ORVO_PLUGIN_EXPORT int NetEndSequence() {
    netrender::OrvoNetManager* m = manager();
    // Goes through the manager, not straight to the engine as the frame calls do.
    return m ? m->EndSequence() : 0;
}
