#pragma once
// The host's debug output and assertion function.
//
// DebugPrint writes formatted text to the host's debug output: standard error, or the sink a
// host program installs with SetDebugOutput (the command-line host puts it on a line of its
// own above its progress bar). assert1 reports a failed check by
// its source line, file and text: the report goes to standard error and into a list that
// tests read, and the program goes on. Both may be called from any thread. The list keeps
// the most recent kMaxAssertRecords reports so that a check failing in a loop cannot grow
// it without bound.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct AssertRecord {
    int line = 0;
    std::string file;
    std::string text;
};

constexpr size_t kMaxAssertRecords = 1000;

// printf-style; the text is written as given (no newline is added).
void DebugPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Where DebugPrint's text goes; an empty function restores standard error. The sink may be
// called from any thread, one call per DebugPrint.
using DebugOutput = std::function<void(const std::string& text)>;
void SetDebugOutput(DebugOutput sink);

// Reports a failed check. `file` and `expr` may be null.
void assert1(int line, const char* file, const char* expr = nullptr);

// The reports so far, oldest first, and the number ever made (also those dropped).
std::vector<AssertRecord> AssertRecords();
size_t AssertCount();
void ClearAssertRecords();

// Checks `expr` and reports it through assert1 when it is false; evaluates `expr` once.
#define DbgAssert(expr) ((expr) ? (void)0 : assert1(__LINE__, __FILE__, #expr))
