/*
 * Fans one job out to worker threads while the calling thread acts as supervisor. Workers share an
 * abort word and a progress word through their slots; each slot's done flag is the sign that its
 * thread has finished with the job. The supervisor alternates between sleeping for one slice and
 * polling the console, and leaves its loop once every slot is done. All of this state sits in the
 * runner's frame, so no worker may outlive the call.
 */
#include "common/RunMultithreaded.h"

#include "common/ConsoleRef.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

#include <memory>
#include <vector>

namespace {

constexpr int kLevel = 200;

// Waits for up to one poll slice: until every thread still running has ended, the slice is
// over, or (when pumping) a window message arrives for the calling thread.
void waitOneSlice(std::vector<std::unique_ptr<platform::Thread>>& threads,
                  std::vector<MultithreadSlot>& slots, bool pump)
{
    platform::Clock& clock = platform::currentClock();
    // The deadline is fixed once, so threads ending one after another cannot stretch the slice.
    const std::uint64_t deadline = clock.nowMs() + kMultithreadPollMs;
    std::vector<platform::Waitable*> objects;
    for (;;) {
        // Rebuilt on each pass: a thread sets done before it ends, so one whose end was just
        // reported drops out here instead of waking the wait again.
        objects.clear();
        for (std::size_t i = 0; i < threads.size(); i++)
            if (threads[i] && slots[i].done.load() == 0)
                objects.push_back(&threads[i]->finished());
        if (objects.empty())
            return;
        // Threads come first in the list, so an index at or beyond this count means the message
        // queue.
        const std::size_t threadObjects = objects.size();
        if (pump)
            objects.push_back(&platform::MessageQueue::current());
        const std::uint64_t now = clock.nowMs();
        // Must precede the wait: the unsigned difference deadline - now would wrap to a huge
        // time-out once the deadline has passed.
        if (now >= deadline)
            return;
        const int hit = platform::waitForAny(objects, static_cast<std::uint32_t>(deadline - now));
        // A time-out or a message ends the slice; a thread's end lets it go on for the others.
        if (hit == platform::kWaitTimeout || static_cast<std::size_t>(hit) >= threadObjects)
            return;
    }
}

int countRunning(const std::vector<MultithreadSlot>& slots)
{
    int running = 0;
    for (const MultithreadSlot& slot : slots)
        running += slot.done.load() == 0 ? 1 : 0;
    return running;
}

} // namespace

std::uint32_t multithreadProc(MultithreadSlot* slot)
{
    if (slot->abort->load() == 0)
        slot->job->run(*slot->abort, *slot->progress, slot->threadIndex);
    // Set even when the job was skipped, because the supervisor loops until every flag is
    // non-zero.
    slot->done.store(1);
    return 0;
}

int runMultithreaded(int threadCount, MultithreadJob* job, Console* consolePtr, int useJobProgress)
{
    const ConsoleRef console(consolePtr);
    // A null job counts as zero threads, so the loops below are skipped and the result is 0.
    const int count = threadCount > 0 && job ? threadCount : 0;
    std::atomic<int> abort{0};
    std::atomic<int> progress{0};

    console.log(LOG_SYSTEM, kLevel, "\r\nSetting up %i thread(s)\r\n", count);
    console.indent();

    // Created at full size and never resized: the threads keep pointers to these elements.
    std::vector<MultithreadSlot> slots(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        MultithreadSlot& slot = slots[static_cast<std::size_t>(i)];
        slot.job = job;
        slot.abort = &abort;
        slot.progress = &progress;
        slot.threadIndex = i;
    }

    console.log(LOG_SYSTEM, kLevel, "Creating threads\r\n");
    console.indent();
    std::vector<std::unique_ptr<platform::Thread>> threads(static_cast<std::size_t>(count));
    int created = 0;
    for (int i = 0; i < count; i++) {
        MultithreadSlot* slot = &slots[static_cast<std::size_t>(i)];
        auto& thread = threads[static_cast<std::size_t>(i)];
        thread = platform::Thread::start([slot] { return multithreadProc(slot); },
                                        kWorkerThreadStackBytes);
        if (thread) {
            created++;
            console.log(LOG_SYSTEM, kLevel, "Thread %x created\r\n", thread->id());
        } else {
            // The job shares its work among whichever threads run it, so the others take over
            // this slot's share.
            slot->done.store(1);
            console.log(LOG_SYSTEM, kLevel, "Thread %i could not be created\r\n", i);
        }
    }
    if (count > 0 && created == 0) {
        // Every slot was marked done above, so slot 0 is reopened for its run on this thread. The
        // console is not polled until that run returns.
        slots[0].done.store(0);
        multithreadProc(&slots[0]);
    }
    console.unindent();
    console.log(LOG_SYSTEM, kLevel, "Waiting for threads to finish.\r\n");

    // The console is polled before the done flags are checked, so an abort seen in the last pass
    // still makes the result non-zero, even if every thread had finished its work.
    while (count > 0) {
        waitOneSlice(threads, slots, console.canPumpMessages() != 0);
        if (console) {
            console.setProgress(useJobProgress ? progress.load() : console.getProgress());
            if (console.checkAbort() != 0) {
                // Sticky for the job (threads not yet started skip it) and for the sequence.
                abort.store(1);
                // Wakes threads blocked in a wait on the abort word; the store alone would not.
                abort.notify_all();
                console.setAbort(1);
            }
            if (console.canPumpMessages())
                console.pumpMessages();
        }
        if (countRunning(slots) == 0)
            break;
    }

    // The thread objects go first, while the slots and shared words they point to still exist.
    threads.clear();
    console.unindent();
    const int result = abort.load();
    console.log(LOG_SYSTEM, kLevel,
                result ? "Multithreads aborted\r\n" : "Multithreads completed sucessfully\r\n");
    return result;
}
