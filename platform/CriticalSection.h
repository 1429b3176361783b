#pragma once

#include <mutex>

namespace platform {

// A lock that the thread holding it may take again (each lock needs its own unlock). Meets the
// standard's Lockable, so std::lock_guard and std::unique_lock work with it. Held only for
// short stretches: never across a wait on another thread or a modal dialog.
class CriticalSection {
public:
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

using CriticalSectionLock = std::lock_guard<CriticalSection>;

} // namespace platform
