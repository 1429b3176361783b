// The host's entry points of the distributed-rendering library. The library offers no plug-in
// class yet: the host lists it and loads nothing from it.

#include "host/core/PluginApi.h"

ORVO_PLUGIN_EXPORT const char* LibDescription() {
    return "Utility driving the Orvo distributed rendering";
}

ORVO_PLUGIN_EXPORT int LibNumberClasses() { return 0; }

ORVO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int) { return nullptr; }

ORVO_PLUGIN_EXPORT ULONG LibVersion() { return 0x13880800; }
