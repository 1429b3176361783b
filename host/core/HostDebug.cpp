/*
 * Formats debug text for a replaceable sink and records failed assertions in a bounded log. The
 * two halves have separate state, each behind its own mutex and created on first use.
 */
#include "host/core/HostDebug.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

struct AssertLog {
    std::mutex lock;
    std::deque<AssertRecord> records;
    // Counts every report since the last clear, so it can exceed the number of records kept.
    size_t count = 0;
};

AssertLog& assertLog() {
    static AssertLog log;
    return log;
}

}  // namespace

namespace {
struct DebugSink {
    std::mutex lock;
    DebugOutput sink;
};
DebugSink& debugSink() {
    static DebugSink* s = new DebugSink; // never destroyed: threads may print during exit
    return *s;
}
} // namespace

void SetDebugOutput(DebugOutput sink) {
    DebugSink& s = debugSink();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sink = std::move(sink);
}

void DebugPrint(const char* fmt, ...) {
    if (!fmt)
        return;
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It uses a copy because a va_list cannot be read twice; for
    // "%d" with 42 it gives 2. A formatting error gives a negative length and leaves the text
    // empty.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    DebugSink& s = debugSink();
    std::lock_guard<std::mutex> guard(s.lock);
    // The sink runs under the lock, so its calls never overlap; it must not call DebugPrint or
    // SetDebugOutput, as the mutex is not recursive.
    if (s.sink)
        s.sink(text);
    else
        std::fputs(text.c_str(), stderr);
}

void assert1(int line, const char* file, const char* expr) {
    AssertRecord rec{line, file ? file : "", expr ? expr : ""};
    std::fprintf(stderr, "Assertion failed: line %d, file %s%s%s\n", rec.line, rec.file.c_str(),
                 rec.text.empty() ? "" : ": ", rec.text.c_str());
    AssertLog& log = assertLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.count++;
    log.records.push_back(std::move(rec));
    // The 1001st report pushes out the oldest record, while count goes on to 1001.
    if (log.records.size() > kMaxAssertRecords)
        log.records.pop_front();
}

std::vector<AssertRecord> AssertRecords() {
    AssertLog& log = assertLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return {log.records.begin(), log.records.end()};
}

size_t AssertCount() {
    AssertLog& log = assertLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.count;
}

void ClearAssertRecords() {
    AssertLog& log = assertLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.records.clear();
    log.count = 0;
}
