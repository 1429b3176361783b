#include "plugin/renderer/RendererConsole.h"

RendererConsole& theRendererConsole() {
    static RendererConsole console;
    return console;
}

namespace {

// The console exists from the moment the plug-in is loaded, so its log starts with the load.
[[maybe_unused]] RendererConsole& gConsoleAtLoad = theRendererConsole();

} // namespace
