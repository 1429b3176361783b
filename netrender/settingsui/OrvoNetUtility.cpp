/*
 * Links a page in the host's utility panel to a settings window that lives on another thread.
 * Setup hands the two page descriptors and their spinner tables to the window object once. After
 * that the panel's button does no window work itself: it checks whether the window exists and
 * posts the matching request to the update thread's message queue. An update thread id of 0 means
 * that nothing is posted.
 */
#include "netrender/settingsui/OrvoNetUtility.h"

#include "netrender/module/ThreadMessages.h"
#include "netrender/settingsui/SettingsResources.h"
#include "platform/MessageQueue.h"

namespace netrender {

namespace {
// panelProc is static and gets no instance pointer, so it finds the utility here; while this is
// null it leaves every message unhandled.
OrvoNetUtility* panelOwner = nullptr;
} // namespace

OrvoNetUtility::OrvoNetUtility() {
    pages_[0] = {kDlgManagerPage, 0, "Manager Settings", nullptr, 0};
    pages_[1] = {kDlgSystemPage, 0, "System Settings", nullptr, 0};
}

void OrvoNetUtility::init(NetManager* manager, HINSTANCE module, std::uint32_t updateThread) {
    module_ = module;
    updateThread_ = updateThread;
    settings_.attach(manager, module);
    // A repeated call still renews the module, thread and manager, but must stop here: adding the
    // descriptors again would append each page twice.
    if (initialised_)
        return;
    initialised_ = true;
    // A value with its spinner on the Manager Settings page, the three ports on the System
    // Settings page; nothing reads them.
    managerBindings_.add(SpinnerBinding::integer(0, 1, 100, 0.1f, 10, 32, 33));
    systemBindings_.add(SpinnerBinding::integer(1, 1024, 32000, 0.05f, 9995, 44, 46));
    systemBindings_.add(SpinnerBinding::integer(2, 1024, 32000, 0.05f, 9997, 48, 50));
    systemBindings_.add(SpinnerBinding::integer(3, 1024, 32000, 0.05f, 9998, 41, 42));
    settings_.addPageDescs(pages_, 2);
    // Tables are matched to pages by position, so they go in the same order as pages_: table 0 for
    // the manager page, table 1 for the system page.
    settings_.addBindingTable(&managerBindings_);
    settings_.addBindingTable(&systemBindings_);
}

void OrvoNetUtility::BeginEditParams(Interface* ip, IUtil* iu) {
    ip_ = ip;
    iu_ = iu;
    // Set before the page is added, so that its WM_INITDIALOG already reaches this instance.
    panelOwner = this;
    if (iu)
        panel_ = iu->AddRollupPage(module_, kDlgUtilityPage, panelProc, "Parameters", 0, 0,
                                   ROLLUP_CAT_STANDARD);
}

void OrvoNetUtility::EndEditParams(Interface*, IUtil* iu) {
    if (iu && panel_)
        iu->DeleteRollupPage(panel_);
    panel_ = nullptr;
    ip_ = nullptr;
    iu_ = nullptr;
}

void OrvoNetUtility::onSettingsButton() {
    if (settings_.isOpen()) {
        // The window belongs to the update thread: it restores it there.
        if (updateThread_)
            platform::postThreadMessage(updateThread_, WM_SHOWSETTINGS, 0, 0);
        return;
    }
    if (updateThread_)
        platform::postThreadMessage(updateThread_, WM_OPENSETTINGS, 0, 0);
}

INT_PTR OrvoNetUtility::panelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
    OrvoNetUtility* self = panelOwner;
    if (!self)
        return FALSE;
    switch (msg) {
    case WM_INITDIALOG: self->panel_ = hwnd; return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == kIdSettingsButton) {
            self->onSettingsButton();
            return TRUE;
        }
        return FALSE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        // The rollup's own mouse handling (scrolling the panel) has nothing to do headless.
        return FALSE;
    default: return FALSE;
    }
}

} // namespace netrender
