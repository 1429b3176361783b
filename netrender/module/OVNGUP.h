#pragma once
// OVNGUP: the distributed-rendering module's hook into the host's main window. At the host's
// start-up notification it subclasses the main window so that WM_LOADSCENE, sent from any
// thread, loads a scene on the host's user-interface thread; loadScene sends it and waits.

#include "host/core/HostTypes.h"
#include "host/core/Notify.h"
#include "host/ui/Window.h"

// Loads the scene whose path is in lParam; answers the host's load result (non-zero: loaded).
constexpr UINT WM_LOADSCENE = 0x4523;

namespace OVNGUP {

// The callback of notification 0x50: subclasses the host's main window (once).
void onSystemStartup(void* param, NotifyInfo* info);
LRESULT mainWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Sends WM_LOADSCENE to the host's main window and waits: 0 when the host loaded the file,
// -1 otherwise (also without a main window).
int loadScene(const char* path);

} // namespace OVNGUP
