#pragma once
// Host notifications: callbacks registered for a code and called when the host (or a
// plug-in) broadcasts that code.
//
// Callbacks run on the broadcasting thread, in the order they were registered. A callback
// may register or unregister callbacks (itself included) while a broadcast runs: one that
// is unregistered before its turn is not called, one registered during the broadcast waits
// for the next. The registry is guarded by a lock that is never held while a callback runs.

#include "host/core/HostTypes.h"

// Codes of the notifications the host and the plug-ins broadcast.
constexpr int NOTIFY_PRE_RENDER = 20;
constexpr int NOTIFY_POST_RENDER = 21;
constexpr int NOTIFY_PRE_RENDERFRAME = 22;
constexpr int NOTIFY_POST_RENDERFRAME = 23;
constexpr int NOTIFY_SYSTEM_STARTUP = 0x50;

// What a callback is told: the code and the broadcaster's parameter.
struct NotifyInfo {
    int intcode = 0;
    void* callParam = nullptr;
};

using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);

// Registers `proc` with its own `param` for `code`. FALSE for a null procedure or when the
// same (proc, param, code) is already registered.
BOOL RegisterNotification(NOTIFYPROC proc, void* param, int code);
// Removes the registration (proc, param, code); FALSE when there is none.
BOOL UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
// Removes every registration of (proc, param), whatever its code; FALSE when there is none.
BOOL UnRegisterNotification(NOTIFYPROC proc, void* param);
// Calls every callback registered for `code` with `callParam`.
void BroadcastNotification(int code, void* callParam = nullptr);

// Removes every registration. For tests and the host's shutdown.
void ClearNotifications();
