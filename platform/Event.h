#pragma once

#include "platform/Waitable.h"

namespace platform {

// A signal that threads wait for. A manual-reset event stays signalled until `reset` and
// releases every waiter; an auto-reset event releases exactly one waiter per `set` and is
// unsignalled again once a waiter has gone on. Any thread may use it.
class Event final : public Waitable {
public:
    enum class Reset { Manual, Auto };

    explicit Event(Reset mode, bool signalled = false);

    void set();
    void reset();

    // Releases the threads waiting at this moment (all of them for a manual-reset event, one
    // for an auto-reset event) and leaves the event unsignalled; with no waiter it does nothing.
    void pulse();

    // Waits until the event is signalled or `timeoutMs` have passed on the current clock.
    WaitResult wait(uint32_t timeoutMs);

    bool isSignalled() const;

private:
    bool acquireLocked() override;

    const Reset mode_;
    bool signalled_;
};

} // namespace platform
