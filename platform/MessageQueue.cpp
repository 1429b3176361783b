/*
 * Gives each thread that makes message calls a queue of its own and lets other threads post to it
 * by number. `MessageQueue::current` creates the queue, keeps it in thread-local storage and
 * registers it; `postThreadMessage` finds it in the registry and posts, which releases waiters;
 * the owner takes messages through `getMessage` or `peekMessage`. The registry and each queue have
 * separate locks, and the registry's is released before a queue's is taken.
 */
#include "platform/MessageQueue.h"

#include <atomic>
#include <memory>
#include <unordered_map>

namespace platform {

namespace {

// Every live thread's queue by thread number, so that a post can find it.
class QueueRegistry {
public:
    static QueueRegistry& instance() {
        // Never destroyed: threads may still end while static objects are torn down.
        static QueueRegistry* registry = new QueueRegistry;
        return *registry;
    }

    void add(ThreadId id, std::shared_ptr<MessageQueue> queue) {
        std::lock_guard<std::mutex> hold(mutex_);
        queues_[id] = std::move(queue);
    }

    void remove(ThreadId id) {
        std::lock_guard<std::mutex> hold(mutex_);
        queues_.erase(id);
    }

    std::shared_ptr<MessageQueue> find(ThreadId id) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = queues_.find(id);
        return found == queues_.end() ? nullptr : found->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<ThreadId, std::shared_ptr<MessageQueue>> queues_;
};

std::atomic<ThreadId> nextThreadId{1};

// The calling thread's queue; unregistered when the thread ends. Posters that found the queue
// just before keep it alive through their shared pointer.
struct ThreadQueue {
    std::shared_ptr<MessageQueue> queue;
    ThreadId id = 0;

    ~ThreadQueue() {
        if (queue)
            QueueRegistry::instance().remove(id);
    }
};

thread_local ThreadQueue threadQueue;

} // namespace

ThreadId currentThreadId() {
    // The initialiser runs once in each thread; counting from 1 keeps 0 unused.
    thread_local ThreadId id = nextThreadId.fetch_add(1);
    return id;
}

MessageQueue& MessageQueue::current() {
    if (!threadQueue.queue) {
        // The constructor is private; make_shared cannot reach it.
        threadQueue.queue = std::shared_ptr<MessageQueue>(new MessageQueue);
        threadQueue.id = currentThreadId();
        QueueRegistry::instance().add(threadQueue.id, threadQueue.queue);
    }
    return *threadQueue.queue;
}

bool MessageQueue::post(const Message& message) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (messages_.size() >= kMaxQueuedMessages)
        return false;
    messages_.push_back(message);
    releaseWaitersLocked(true);
    return true;
}

// Not bound by the queue limit, so a full queue can still be told to quit. A second call before
// the quit is taken replaces the code, and a single quit message results.
void MessageQueue::postQuit(int exitCode) {
    std::lock_guard<std::mutex> hold(mutex_);
    quitPending_ = true;
    quitCode_ = exitCode;
    releaseWaitersLocked(true);
}

bool MessageQueue::peek(Message& out, PeekMode mode) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Posted messages go first, even those posted after the quit: after `postQuit(3)` and one
    // `post`, removing calls give that message, then the quit with wParam 3, then false.
    if (!messages_.empty()) {
        out = messages_.front();
        if (mode == PeekMode::Remove)
            messages_.pop_front();
        return true;
    }
    if (quitPending_) {
        out = Message{kQuitMessage, static_cast<uintptr_t>(quitCode_), 0};
        if (mode == PeekMode::Remove)
            quitPending_ = false;
        return true;
    }
    return false;
}

WaitResult MessageQueue::wait(uint32_t timeoutMs) {
    // This queue is the only entry, at index 0; any other result is reported as a timeout.
    return waitForAny({this}, timeoutMs) == 0 ? WaitResult::Signalled : WaitResult::Timeout;
}

size_t MessageQueue::size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_.size() + (quitPending_ ? 1 : 0);
}

bool MessageQueue::acquireLocked() {
    // Waiting takes nothing: the waiter then peeks.
    return !messages_.empty() || quitPending_;
}

bool postThreadMessage(ThreadId threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<MessageQueue> queue = QueueRegistry::instance().find(threadId);
    return queue && queue->post(Message{message, wParam, lParam});
}

bool peekMessage(Message& out, PeekMode mode) {
    return MessageQueue::current().peek(out, mode);
}

bool getMessage(Message& out) {
    MessageQueue& queue = MessageQueue::current();
    // `wait` takes nothing, so the message is fetched by peeking again, and a wake-up that finds
    // none just waits once more. On a quit `out` is filled too, so the caller can read the exit
    // code from its wParam.
    while (!queue.peek(out, PeekMode::Remove))
        queue.wait(kInfinite);
    return out.message != kQuitMessage;
}

WaitResult waitMessage(uint32_t timeoutMs) {
    return MessageQueue::current().wait(timeoutMs);
}

void postQuitMessage(int exitCode) {
    MessageQueue::current().postQuit(exitCode);
}

} // namespace platform
