// A distributed-rendering library for the renderer's binding tests: it offers four of the
// eleven entry points and counts their calls.

#include <atomic>

namespace {
std::atomic<int> inits{0}, refreshes{0}, dones{0};
}

extern "C" __attribute__((visibility("default"))) int NetInit() { return ++inits; }
extern "C" __attribute__((visibility("default"))) int NetRefresh() { return ++refreshes; }
extern "C" __attribute__((visibility("default"))) int NetDone() { return ++dones; }
extern "C" __attribute__((visibility("default"))) int NetEndFrame() { return 0; }

// Calls so far: init, refresh, done.
extern "C" __attribute__((visibility("default"))) void FakeNetCalls(int out[3]) {
    out[0] = inits;
    out[1] = refreshes;
    out[2] = dones;
}
