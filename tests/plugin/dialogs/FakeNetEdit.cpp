// A distributed-rendering library for the settings page: it offers NetBeginSequence and
// NetEdit and counts the settings windows asked for.

#include <atomic>

namespace {
std::atomic<int> edits{0};
}

extern "C" __attribute__((visibility("default"))) int NetBeginSequence(void*, void*) { return 0; }
extern "C" __attribute__((visibility("default"))) int NetEdit() { return ++edits; }
extern "C" __attribute__((visibility("default"))) int FakeNetEdits() { return edits; }
