/*
 * Serves the renderer's one class descriptor, whose parameter blocks are declared a single time,
 * during the first request and before any caller receives it.
 */
#include "plugin/renderer/ORenderDesc.h"

#include "plugin/renderer/ORender.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/renderer/RendererParams.h"

void* ORenderClassDesc::Create(BOOL) { return static_cast<Animatable*>(new ORender); }

const char* ORenderClassDesc::Category() { return GetString(2); }

HINSTANCE ORenderClassDesc::HInstance() { return pluginModuleHandle(); }

ORenderClassDesc& GetORenderDesc() {
    static ORenderClassDesc desc;
    static const bool declared = (initRendererParamBlocks(desc), true);
    (void)declared;
    return desc;
}
