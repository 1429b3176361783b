/*
 * Set-up runs under one once_flag and is undone at unload; if it never ran, gHand is still null
 * and the unload function returns without touching the registrations.
 */
#include "plugin/renderer/PluginUi.h"

#include <mutex>

#include "host/ui/DialogTemplate.h"
#include "plugin/renderer/NodePropertiesDialog.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/renderer/RendererTemplates.h"
#include "plugin/renderer/WebLinkControl.h"
#include "plugin/missing/MissingFiles.h"

namespace {

std::once_flag once;
HCURSOR gHand = nullptr;

__attribute__((destructor)) void releasePluginUi() {
    if (!gHand)
        return;
    DestroyCursor(gHand);
    gHand = nullptr;
    unregisterWebLinkClass();
    UnregisterDialogTemplates(pluginModuleHandle());
}

} // namespace

void ensurePluginUi() {
    std::call_once(once, [] {
        HINSTANCE module = pluginModuleHandle();
        registerRendererTemplates(module);
        registerPropertiesTemplates(module);
        registerMissingFilesTemplate(module);
        gHand = LoadCursor(module, 168);
        registerWebLinkClass(module);
    });
}

HCURSOR pluginHandCursor() {
    // The handle is read only after call_once has returned, so a thread that arrives during set-up
    // waits for it to finish.
    ensurePluginUi();
    return gHand;
}
