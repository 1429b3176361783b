#include "host/file/HostStartup.h"

#include "host/core/ClassDirectory.h"
#include "host/core/Interface.h"
#include "host/core/Notify.h"
#include "host/ui/Window.h"
#include "host/mtl/BuiltinMtls.h"
#include "host/filter/FilterKernels.h"

HostStartupResult StartHost(const std::vector<std::filesystem::path>& pluginFolders) {
    RegisterBuiltinMtlClasses();
    RegisterBuiltinFilterKernels();
    Interface& ip = *GetCOREInterface();
    ip.ClearPlugInDirs();
    for (const auto& dir : pluginFolders)
        ip.AddPlugInDir(dir.string());
    ClassDirectory& dir = ClassDirectory::instance();
    const size_t before = dir.errors().size();
    HostStartupResult result;
    result.pluginsLoaded = dir.loadPluginFolders(ip);
    result.errors.assign(dir.errors().begin() + long(before), dir.errors().end());
    // The host has started once its plug-ins are loaded: it has a main window (owned by this
    // thread, which pumps its messages) and tells the plug-ins, once per process.
    if (!ip.GetMainHWnd()) {
        Window* main = CreateHostWindow(ControlKind::Dialog, 0);
        main->text = "orvo";
        main->proc = DefWindowProc;
        ip.SetMainHWnd(main->handle());
    }
    static bool notified = false;
    if (!notified) {
        notified = true;
        BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
    }
    return result;
}
