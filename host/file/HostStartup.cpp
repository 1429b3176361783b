#include "host/file/HostStartup.h"

#include "host/core/ClassDirectory.h"
#include "host/core/Interface.h"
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
    return result;
}
