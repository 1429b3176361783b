#include "platform/Waitable.h"

#include <algorithm>
#include <condition_variable>

namespace platform {

namespace detail {

// One thread's wait on one or more objects; lives on the waiter's stack. Lock order: an
// object's mutex before the node's mutex, never the other way round.
struct WaitNode {
    std::mutex mutex;
    std::condition_variable cv;
    int granted = kWaitTimeout; // index of the object that released this waiter

    // Takes the signal of the object at `index` for this waiter unless another object already
    // released it. Called with that object's mutex held.
    bool grant(int index) {
        std::lock_guard<std::mutex> hold(mutex);
        if (granted != kWaitTimeout)
            return false;
        granted = index;
        cv.notify_all();
        return true;
    }

    // Removes this waiter from the lists of the first `count` objects; after that no object can
    // release it any more.
    void leave(std::span<Waitable* const> objects, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            Waitable& object = *objects[i];
            std::lock_guard<std::mutex> hold(object.mutex_);
            auto& list = object.waiters_;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [this](const Waitable::Waiter& w) { return w.node == this; }),
                       list.end());
        }
    }

    int result() {
        std::lock_guard<std::mutex> hold(mutex);
        return granted;
    }
};

} // namespace detail

size_t Waitable::releaseWaitersLocked(bool all) {
    size_t released = 0;
    auto it = waiters_.begin();
    while (it != waiters_.end()) {
        if (it->node->grant(it->index)) {
            ++released;
            it = waiters_.erase(it);
            if (!all)
                break;
        } else {
            // Already released by another object; it leaves our list on its own.
            ++it;
        }
    }
    return released;
}

int waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs) {
    Clock& clock = currentClock();
    const uint64_t deadline = deadlineAfter(clock, timeoutMs);
    detail::WaitNode node;

    // Take a signal that is there already, else join each object's waiter list. The node's
    // mutex is held across each look so that no object can release the node between the look
    // and the joining (which would take two signals).
    size_t joined = 0;
    for (; joined < objects.size(); ++joined) {
        Waitable& object = *objects[joined];
        std::lock_guard<std::mutex> holdObject(object.mutex_);
        std::lock_guard<std::mutex> holdNode(node.mutex);
        if (node.granted != kWaitTimeout)
            break;
        if (object.acquireLocked()) {
            node.granted = static_cast<int>(joined);
            break;
        }
        object.waiters_.push_back({&node, static_cast<int>(joined)});
    }

    if (joined == objects.size() && timeoutMs != 0) {
        std::unique_lock<std::mutex> hold(node.mutex);
        clock.waitUntil(hold, node.cv, deadline, [&node] { return node.granted != kWaitTimeout; });
    }
    node.leave(objects, joined);
    return node.result();
}

int waitForAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs) {
    return waitForAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeoutMs);
}

void sleepFor(uint32_t ms) {
    // A wait on no object ends only by its deadline.
    waitForAny(std::span<Waitable* const>(), ms);
}

} // namespace platform
