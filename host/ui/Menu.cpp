/*
 * Keeps the menu templates of all modules in one process-wide table and plays popup menus against
 * the script of user actions. Handles are plain pointers into that table, so registering and
 * unregistering rewrite an entry in place and do not erase it. A caller goes from LoadMenu through
 * GetSubMenu to TrackPopupMenu, which checks the scripted choice with MenuHasCommand.
 */
#include "host/ui/Menu.h"

#include <charconv>
#include <map>
#include <mutex>

#include "host/ui/UserActions.h"

namespace {

std::mutex menuLock;
// Templates are kept for the process (menus handed out point into them).
std::map<std::pair<HINSTANCE, int>, std::unique_ptr<MenuItem>>& menus() {
    static auto* m = new std::map<std::pair<HINSTANCE, int>, std::unique_ptr<MenuItem>>;
    return *m;
}

} // namespace

void RegisterMenuTemplate(HINSTANCE module, MenuTemplate t) {
    auto bar = std::make_unique<MenuItem>();
    bar->popup = std::move(t.items);
    std::lock_guard<std::mutex> g(menuLock);
    auto& slot = menus()[{module, t.id}];
    if (!slot)
        slot = std::move(bar);
    else
        *slot = std::move(*bar);  // handles given out stay valid
}

// Entries are emptied but stay in the table: a bar handed out earlier still points at a live item,
// and LoadMenu answers null because the popup is empty.
void UnregisterMenuTemplates(HINSTANCE module) {
    std::lock_guard<std::mutex> g(menuLock);
    for (auto& [key, menu] : menus())
        if (key.first == module)
            menu->popup.clear();
}

HMENU LoadMenu(HINSTANCE module, int id) {
    std::lock_guard<std::mutex> g(menuLock);
    auto it = menus().find({module, id});
    return it == menus().end() || it->second->popup.empty() ? nullptr : it->second.get();
}

// The result points into the parent's vector, so it lasts only until the template is registered
// again or unregistered.
HMENU GetSubMenu(HMENU menu, int n) {
    if (!menu || n < 0 || size_t(n) >= menu->popup.size())
        return nullptr;
    const MenuItem& item = menu->popup[size_t(n)];
    return item.popup.empty() ? nullptr : &item;
}

// Zero is refused because popups and separators carry it. A disabled item does not match, but its
// own popup is still searched.
bool MenuHasCommand(HMENU menu, int command) {
    if (!menu || command == 0)
        return false;
    for (const MenuItem& i : menu->popup)
        if ((i.command == command && !i.disabled) || MenuHasCommand(&i, command))
            return true;
    return false;
}

int TrackPopupMenu(HMENU menu, UINT flags, int, int, int, HWND owner, const void*) {
    UserActionScript* script = CurrentUserActionScript();
    int chosen = 0;
    UserAction a;
    if (menu && script && script->peek(a) && a.target == "menu") {
        script->next(a);
        int command = 0;
        const char* b = a.value.data();
        auto r = std::from_chars(b, b + a.value.size(), command);
        // The whole value has to parse: "12" gives 12, while "12x" stops at the x and is refused.
        const bool number = r.ec == std::errc() && r.ptr == b + a.value.size() && !a.value.empty();
        if (a.verb == "choose" && number && MenuHasCommand(menu, command)) {
            chosen = command;
            script->record({a.text(), true, {}});
        } else {
            script->record({a.text(), false,
                            a.verb != "choose" ? "a menu can only choose a command"
                                               : "the menu has no command \"" + a.value + "\""});
        }
    }
    if (flags & TPM_RETURNCMD)
        return chosen;
    if (chosen)
        SendMessage(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}
