#pragma once

#include "platform/Waitable.h"

#include <cstdint>
#include <deque>

namespace platform {

// A thread's number for posting messages to it: unique in the process, never 0, never reused.
using ThreadId = uint32_t;

// The calling thread's number (given on first use).
ThreadId currentThreadId();

// A thread message: a code and two words, as posted.
struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// The message that ends a thread's message loop; its wParam is the exit code.
constexpr uint32_t kQuitMessage = 0x0012;

// Messages posted and not yet taken beyond which a post fails, so that a thread that stopped
// reading cannot make its poster use up memory.
constexpr size_t kMaxQueuedMessages = 10000;

enum class PeekMode { NoRemove, Remove };

// The message queue of one thread. Any thread may post to it; only its own thread takes from
// it (through the free functions below). As a `Waitable` it is signalled while it holds a
// message, so a thread can wait for its messages and for events at once. A queue is made on a
// thread's first message call (or by `Thread` before its body runs) and goes with the thread.
class MessageQueue final : public Waitable {
public:
    // The calling thread's queue, made on first use.
    static MessageQueue& current();

    // False when the queue is full.
    bool post(const Message& message);

    // Marks the queue as told to quit: once no other message is waiting, the next message taken
    // is `kQuitMessage` with the exit code in wParam (once).
    void postQuit(int exitCode);

    bool peek(Message& out, PeekMode mode);
    WaitResult wait(uint32_t timeoutMs);

    size_t size() const;

private:
    MessageQueue() = default;
    bool acquireLocked() override;

    std::deque<Message> messages_;
    bool quitPending_ = false;
    int quitCode_ = 0;
};

// Posts a message to the thread `threadId`. False when that thread has no message queue (it has
// not started its message calls yet or has ended) or its queue is full; the message is then lost.
bool postThreadMessage(ThreadId threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Takes (or with `PeekMode::NoRemove` copies) the calling thread's oldest message without
// waiting; false when there is none.
bool peekMessage(Message& out, PeekMode mode = PeekMode::Remove);

// Takes the calling thread's oldest message, waiting as long as needed. False when the message
// is `kQuitMessage` (the thread should end its loop), true for any other.
bool getMessage(Message& out);

// Waits until the calling thread has a message or `timeoutMs` have passed on the current clock;
// takes nothing.
WaitResult waitMessage(uint32_t timeoutMs);

// Tells the calling thread's own message loop to end (see `MessageQueue::postQuit`).
void postQuitMessage(int exitCode);

} // namespace platform
