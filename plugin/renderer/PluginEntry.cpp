// The library's exports: the four entry points through which the host lists the plug-in's
// classes, and the two that serve distributed rendering.

#include "plugin/renderer/PluginClassList.h"

#include <array>

#include "host/core/PluginApi.h"
#include "plugin/renderer/NetRenderLibrary.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/ORenderDesc.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

std::array<ClassDesc*, kPluginClassCount>& slots() {
    static std::array<ClassDesc*, kPluginClassCount> s{};
    return s;
}

// The renderer takes slot 0; building its descriptor also declares its parameter blocks.
const PluginClassEntry rendererEntry(kClassRenderer, &GetORenderDesc());

} // namespace

PluginClassEntry::PluginClassEntry(PluginClassSlot slot, ClassDesc* desc) {
    if (slot >= 0 && slot < kPluginClassCount && !slots()[size_t(slot)])
        slots()[size_t(slot)] = desc;
}

ClassDesc* pluginClassDesc(int i) {
    return i >= 0 && i < kPluginClassCount ? slots()[size_t(i)] : nullptr;
}

// String-table text 1, which the table does not hold: null.
ORVO_PLUGIN_EXPORT const char* LibDescription() { return GetString(1); }

ORVO_PLUGIN_EXPORT int LibNumberClasses() { return kPluginClassCount; }

ORVO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return pluginClassDesc(i); }

// Release 5100, API 8, SDK revision 0.
static_assert(ORVO_HOST_API_VERSION == 0x13EC0800);
ORVO_PLUGIN_EXPORT ULONG LibVersion() { return ORVO_HOST_API_VERSION; }

ORVO_PLUGIN_EXPORT void SetNetRenderDLLName(const char* name) { setNetRenderLibraryName(name); }

ORVO_PLUGIN_EXPORT int SetSequenceData(Animatable* renderer, SequenceData* out) {
    if (!renderer || !out || renderer->ClassID() != ORENDER_CLASS_ID)
        return 0;
    return static_cast<ORender*>(renderer)->getSequenceData(out);
}
