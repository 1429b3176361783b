/*
 * Keeps dialog layouts in one process-wide map, keyed by module and dialog id and guarded by a
 * mutex.
 */
#include "host/ui/DialogTemplate.h"

#include <map>
#include <mutex>

namespace {
std::mutex lock;
// Never destroyed, so that plug-ins may unregister their templates when they are unloaded.
std::map<std::pair<HINSTANCE, int>, DialogTemplate>& templates() {
    static auto* t = new std::map<std::pair<HINSTANCE, int>, DialogTemplate>;
    return *t;
}
} // namespace

ControlTemplate& DialogTemplate::add(ControlKind kind, int cid, std::string text, DlgRect rect) {
    ControlTemplate c;
    c.id = cid;
    c.kind = kind;
    c.text = std::move(text);
    c.rect = rect;
    controls.push_back(std::move(c));
    // The reference points into the vector, so finish the settings before the next add, which may
    // move the elements.
    return controls.back();
}

const ControlTemplate* DialogTemplate::find(int cid) const {
    for (const ControlTemplate& c : controls)
        if (c.id == cid)
            return &c;
    return nullptr;
}

void RegisterDialogTemplate(HINSTANCE module, DialogTemplate t) {
    std::lock_guard<std::mutex> g(lock);
    // The key is built from t.id before the assignment moves t's contents away.
    templates()[{module, t.id}] = std::move(t);
}

const DialogTemplate* FindDialogTemplate(HINSTANCE module, int id) {
    std::lock_guard<std::mutex> g(lock);
    auto it = templates().find({module, id});
    // Map entries do not move, so the pointer outlives the lock, but only until the template is
    // replaced or its module unregistered.
    return it == templates().end() ? nullptr : &it->second;
}

void UnregisterDialogTemplates(HINSTANCE module) {
    std::lock_guard<std::mutex> g(lock);
    // erase returns the next position; the erased iterator must not be advanced.
    for (auto it = templates().begin(); it != templates().end();)
        it = it->first.first == module ? templates().erase(it) : std::next(it);
}
