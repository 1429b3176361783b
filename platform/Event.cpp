/*
 * Implements manual-reset and auto-reset signals on top of Waitable's waiter handling. Changes to
 * the flag and the release of waiters happen under one hold of the mutex.
 */
#include "platform/Event.h"

namespace platform {

Event::Event(Reset mode, bool signalled) : mode_(mode), signalled_(signalled) {}

void Event::set() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (mode_ == Reset::Manual) {
        signalled_ = true;
        releaseWaitersLocked(true);
    } else if (releaseWaitersLocked(false) == 0) {
        // Stored only when no waiter was released; otherwise one set would let two waiters
        // through.
        signalled_ = true;
    }
}

void Event::reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    signalled_ = false;
}

void Event::pulse() {
    std::lock_guard<std::mutex> hold(mutex_);
    releaseWaitersLocked(mode_ == Reset::Manual);
    signalled_ = false;
}

WaitResult Event::wait(uint32_t timeoutMs) {
    return waitForAny({this}, timeoutMs) == 0 ? WaitResult::Signalled : WaitResult::Timeout;
}

bool Event::isSignalled() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return signalled_;
}

bool Event::acquireLocked() {
    if (!signalled_)
        return false;
    // Testing and clearing belong together, so the caller must hold the mutex.
    if (mode_ == Reset::Auto)
        signalled_ = false;
    return true;
}

} // namespace platform
