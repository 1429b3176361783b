/*
 * Keeps a process-wide list of callbacks and calls those registered for a code when it is
 * broadcast. A broadcast copies the matching entries under the lock, then looks each one up again
 * by serial just before calling it with the lock released. That is what lets callbacks change the
 * list without deadlock or a broken iteration.
 */
#include "host/core/Notify.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Registration {
    NOTIFYPROC proc;
    void* param;
    int code;
    // Increases with every registration, so a broadcast can tell entries made after it
    // started and entries that were removed and made again.
    unsigned long serial;
};

struct Registry {
    std::mutex lock;
    std::vector<Registration> entries;
    unsigned long nextSerial = 1;
};

Registry& registry() {
    // Created on first use, so registering from another file's static initialiser works.
    static Registry r;
    return r;
}

}  // namespace

BOOL RegisterNotification(NOTIFYPROC proc, void* param, int code) {
    if (!proc)
        return FALSE;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The whole triple is compared: one procedure may be registered many times with different
    // params or codes.
    for (const Registration& e : r.entries)
        if (e.proc == proc && e.param == param && e.code == code)
            return FALSE;
    r.entries.push_back({proc, param, code, r.nextSerial++});
    return TRUE;
}

BOOL UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const Registration& e) {
        return e.proc == proc && e.param == param && e.code == code;
    });
    if (it == r.entries.end())
        return FALSE;
    r.entries.erase(it);
    return TRUE;
}

BOOL UnRegisterNotification(NOTIFYPROC proc, void* param) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    size_t before = r.entries.size();
    std::erase_if(r.entries,
                  [&](const Registration& e) { return e.proc == proc && e.param == param; });
    return r.entries.size() != before ? TRUE : FALSE;
}

void BroadcastNotification(int code, void* callParam) {
    Registry& r = registry();
    std::vector<Registration> due;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (const Registration& e : r.entries)
            if (e.code == code)
                due.push_back(e);
    }
    for (const Registration& e : due) {
        // Skip a callback that was unregistered by an earlier one of this broadcast.
        {
            std::lock_guard<std::mutex> guard(r.lock);
            // Comparing serials rather than the triple matters: an entry copied as serial 3,
            // removed and registered again as serial 7, is not called in this broadcast.
            bool still = std::any_of(r.entries.begin(), r.entries.end(),
                                     [&](const Registration& x) { return x.serial == e.serial; });
            if (!still)
                continue;
        }
        // Built anew for each callback, so one that alters the struct does not affect the next.
        NotifyInfo info{code, callParam};
        e.proc(e.param, &info);
    }
}

void ClearNotifications() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // nextSerial is not reset; otherwise a new entry could match a serial still held by a running
    // broadcast.
    r.entries.clear();
}
