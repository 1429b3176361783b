#pragma once
// The web-link control: a picture of the plug-in's resources with up to five rectangular
// areas, each linked to a web address. The mouse shows the hand cursor over an area; a click
// opens the address with the desktop's opener ("xdg-open", one argument, no shell). Only
// http and https addresses without control characters are opened.
//
// The window class "ZavikWebStatic" is registered when the plug-in's user interface is set
// up; WebLinkControl::create takes over a control of that class placed by a dialog.

#include <string>
#include <vector>

#include "host/ui/Window.h"

inline constexpr const char* kWebLinkClassName = "ZavikWebStatic";

// The bitmap record of a picture.
struct PictureInfo {
    int type = 0;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int planes = 0;
    int bitsPerPixel = 0;
};

class WebLinkControl {
public:
    static constexpr int kMaxLinks = 5;
    struct Area {
        int x, y, width, height;
    };

    // Null for a null handle, -1 or a window that is gone.
    static WebLinkControl* create(HWND window, int bitmapId);
    // Releases the picture and detaches the object from its window. Null is reported.
    static void destroy(WebLinkControl* c);

    // Replaces the picture; 0 leaves none. A picture that does not load leaves none.
    void setBitmap(int bitmapId);
    // Appends an area while fewer than five exist. The address is copied.
    void addLink(int x, int y, int width, int height, const char* target);
    // The index of the area holding the point (the last added first, edges included), or -1.
    int hitTest(int x, int y) const;
    // Opens the target of the area at the point: 1, or 0 outside every area.
    int click(int x, int y);

    HWND window() const { return window_; }
    bool hasPicture() const { return picture_ != 0; }
    const PictureInfo& picture() const { return info_; }
    int linkCount() const { return int(areas_.size()); }
    const std::string& target(int i) const { return targets_[size_t(i)]; }

private:
    WebLinkControl() = default;

    HWND window_ = nullptr;
    int picture_ = 0;
    PictureInfo info_;
    std::vector<Area> areas_;
    std::vector<std::string> targets_;
};

// The procedure of the class: the hand over an area, a click opens it.
LRESULT WebLinkControlProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Registers the window class for `module` (once).
void registerWebLinkClass(HINSTANCE module);
void unregisterWebLinkClass();

// Opens a web address with the desktop's opener; the extension names the document kind
// (".htm"). Answers 0. An address that is not http or https, or holds a control character,
// is not opened.
int openUrlWithShell(const char* extension, const char* address);
// Whether an address may be opened (http or https, no control characters, no blanks).
bool isOpenableUrl(const std::string& address);

// How programs are started (for tests); the default starts them detached.
using ProgramStarter = bool (*)(const std::vector<std::string>& argv, std::string& error);
ProgramStarter setProgramStarter(ProgramStarter s);
