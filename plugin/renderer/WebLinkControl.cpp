/*
 * Turns a window placed by a dialog into a clickable picture with linked rectangles.
 * WebLinkControl::create stores the object's pointer in the window's GWLP_USERDATA, and
 * WebLinkControlProc reads it back there for each message. A button press runs through click,
 * hitTest and openUrlWithShell, where isOpenableUrl decides whether gStarter launches the opener.
 * registerWebLinkClass has to run before a picture is set, because setBitmap checks the module
 * handle it stores.
 */
#include "plugin/renderer/WebLinkControl.h"

#include <cctype>

#include "host/core/HostDebug.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Dialog.h"
#include "platform/Process.h"
#include "plugin/renderer/PluginUi.h"

namespace {

HINSTANCE gModule = nullptr;
bool gRegistered = false;
// Stays non-null: setProgramStarter puts the default back when it is given null, so
// openUrlWithShell calls it without a test.
ProgramStarter gStarter = &platform::startDetached;

// The plug-in's pictures.
bool loadPicture(int id, PictureInfo& info) {
    if (id == 153) {  // the About picture
        // A row of 280 pixels at 24 bits takes 280 * 3 = 840 bytes.
        info = PictureInfo{0, 280, 272, 840, 1, 24};
        return true;
    }
    return false;
}

// Reports a failed condition but returns nothing, so a caller that cannot go on must test again
// itself, as destroy does for null.
void check(bool ok, int line) {
    if (!ok)
        assert1(line, "webstatic");
}

} // namespace

void registerWebLinkClass(HINSTANCE module) {
    check(module != nullptr, __LINE__);
    // A second call keeps the first module. After a failed registration the flag is still false,
    // so a later call tries again.
    if (gRegistered)
        return;
    gModule = module;
    gRegistered = RegisterWindowClass(module, kWebLinkClassName, &WebLinkControlProc) != FALSE;
    check(gRegistered, __LINE__);
}

void unregisterWebLinkClass() {
    check(gModule != nullptr, __LINE__);
    if (gRegistered)
        UnregisterWindowClass(gModule, kWebLinkClassName);
    gRegistered = false;
}

WebLinkControl* WebLinkControl::create(HWND window, int bitmapId) {
    if (!window || window == reinterpret_cast<HWND>(intptr_t(-1)) || !IsWindow(window))
        return nullptr;
    auto* c = new WebLinkControl;
    c->window_ = window;
    // The pointer goes in before the procedure is swapped, because WebLinkControlProc reports a
    // paint or mouse message that finds no object.
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WebLinkControlProc));
    c->setBitmap(bitmapId);
    check(IsWindow(window) != FALSE, __LINE__);
    // The size comes from info_, so the picture must be set first; a picture that did not load
    // gives a window of 0 by 0.
    SetWindowSize(window, c->info_.width, c->info_.height);
    return c;
}

void WebLinkControl::destroy(WebLinkControl* c) {
    check(c != nullptr, __LINE__);
    if (!c)
        return;
    c->setBitmap(0);
    // Cleared only while it still points to this object, so that the procedure finds null and not
    // a deleted control.
    if (GetWindowLongPtr(c->window_, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(c))
        SetWindowLongPtr(c->window_, GWLP_USERDATA, 0);
    delete c;
}

void WebLinkControl::setBitmap(int bitmapId) {
    picture_ = 0;
    info_ = PictureInfo{};
    if (bitmapId == 0)
        return;
    check(gModule != nullptr, __LINE__);
    if (loadPicture(bitmapId, info_))
        picture_ = bitmapId;
}

void WebLinkControl::addLink(int x, int y, int width, int height, const char* target) {
    if (int(areas_.size()) >= kMaxLinks)
        return;
    // areas_ and targets_ are parallel: click uses an index found in one to read the other, so
    // both must grow together.
    areas_.push_back(Area{x, y, width, height});
    targets_.push_back(target ? target : "");
}

int WebLinkControl::hitTest(int x, int y) const {
    for (int i = int(areas_.size()) - 1; i >= 0; i--) {
        const Area& a = areas_[size_t(i)];
        // Both edges count: an area with x = 10 and width = 20 takes x from 10 to 30.
        if (x >= a.x && x <= a.x + a.width && y >= a.y && y <= a.y + a.height)
            return i;
    }
    return -1;
}

int WebLinkControl::click(int x, int y) {
    const int i = hitTest(x, y);
    if (i < 0)
        return 0;
    // The answer 1 means that an area was hit, even when the address is refused or the opener
    // fails to start.
    openUrlWithShell(".htm", targets_[size_t(i)].c_str());
    return 1;
}

LRESULT WebLinkControlProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* c = reinterpret_cast<WebLinkControl*>(GetWindowLongPtr(h, GWLP_USERDATA));
    const int x = int(lp & 0xFFFF), y = int((lp >> 16) & 0xFFFF);
    switch (msg) {
    case WM_PAINT:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
        if (!c) {
            assert1(__LINE__, "webstatic", "no web-link control on the window");
            return DefWindowProc(h, msg, wp, lp);
        }
        if (msg == WM_PAINT) {
            // The picture is copied to (0, 0) at its own size.
            return DefWindowProc(h, msg, wp, lp);
        }
        if (msg == WM_MOUSEMOVE) {
            SetCursor(c->hitTest(x, y) >= 0 ? pluginHandCursor() : LoadCursor(nullptr, IDC_ARROW));
            return 0;
        }
        c->click(x, y);
        return DefWindowProc(h, msg, wp, lp);
    default: return DefWindowProc(h, msg, wp, lp);
    }
}

bool isOpenableUrl(const std::string& address) {
    const bool scheme = address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
    if (!scheme || address.size() > 2048)
        return false;
    // Read as unsigned, bytes from 0x80 up pass; as signed chars they would be negative and fall
    // under the 0x20 test.
    for (unsigned char ch : address)
        if (ch <= 0x20 || ch == 0x7F)
            return false;
    return true;
}

int openUrlWithShell(const char* extension, const char* address) {
    (void)extension;
    const std::string url = address ? address : "";
    if (!isOpenableUrl(url)) {
        DebugPrint("Not opening \"%s\": only http and https addresses are opened.\n", url.c_str());
        return 0;
    }
    std::string error;
    if (!gStarter({"xdg-open", url}, error))
        DebugPrint("Could not open %s: %s\n", url.c_str(), error.c_str());
    return 0;
}

ProgramStarter setProgramStarter(ProgramStarter s) {
    ProgramStarter old = gStarter;
    gStarter = s ? s : &platform::startDetached;
    return old;
}
