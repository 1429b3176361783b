#pragma once
// Menus of the headless host: a plug-in's menu resources as data, and popup menus that a user
// answers through the process's script of user actions (UserActions.h).
//
// TrackPopupMenu takes the script's next action when it is a menu action ("menu choose ID"):
// an enabled command of the popup (at any depth) is chosen, anything else dismisses the menu
// and is recorded as refused. Without such an action the menu is dismissed and the script is
// left as it was.

#include <memory>
#include <string>
#include <vector>

#include "host/core/HostTypes.h"
#include "host/ui/Window.h"

struct MenuItem {
    std::string text;
    int command = 0;               // 0 for a popup or a separator
    bool disabled = false;
    std::vector<MenuItem> popup;  // the items of a popup
};

struct MenuTemplate {
    int id = 0;
    std::vector<MenuItem> items;  // the menu bar; its popups are GetSubMenu's
};

using HMENU = const MenuItem*;

constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;

void RegisterMenuTemplate(HINSTANCE module, MenuTemplate t);
void UnregisterMenuTemplates(HINSTANCE module);
// The menu bar of the module's menu `id` (a popup holding its items), or null. Menus live as
// long as their template.
HMENU LoadMenu(HINSTANCE module, int id);
// The n-th item of a menu when it is a popup, else null.
HMENU GetSubMenu(HMENU menu, int n);
// Shows a popup menu at (x, y) for window `owner`: with TPM_RETURNCMD answers the chosen
// command (0 when dismissed); else sends it to the owner as WM_COMMAND and answers TRUE.
int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const void* rect);
// Whether the popup holds an enabled command `command` (at any depth).
bool MenuHasCommand(HMENU menu, int command);
