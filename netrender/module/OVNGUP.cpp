/*
 * Puts a window procedure in front of the host's own: the load message is answered here and
 * everything else goes on to the procedure saved at start-up. loadScene depends on onSystemStartup
 * having run.
 */
#include "netrender/module/OVNGUP.h"

#include <atomic>

#include "host/core/Interface.h"
#include "host/core/Notify.h"

namespace OVNGUP {

namespace {

std::atomic<WNDPROC> keptProc{nullptr};

} // namespace

void onSystemStartup(void*, NotifyInfo*) {
    HWND main = GetCOREInterface()->GetMainHWnd();
    if (!main)
        return;
    auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtr(main, GWLP_WNDPROC));
    // Without this test a second notification would keep the hook as its own successor, and
    // passed-on messages would recurse without end.
    if (current == &mainWndProc)
        return;
    // Kept before the hook goes in, so the first message already finds it.
    keptProc = current;
    SetWindowLongPtr(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&mainWndProc));
}

LRESULT mainWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_LOADSCENE) {
        const char* path = reinterpret_cast<const char*>(lp);
        return GetCOREInterface()->LoadFromFile(path, TRUE);
    }
    WNDPROC kept = keptProc;
    return kept ? CallWindowProc(kept, h, msg, wp, lp) : DefWindowProc(h, msg, wp, lp);
}

int loadScene(const char* path) {
    HWND main = GetCOREInterface()->GetMainHWnd();
    if (!main || !path)
        return -1;
    return SendMessage(main, WM_LOADSCENE, 0, reinterpret_cast<LPARAM>(path)) ? 0 : -1;
}

} // namespace OVNGUP
