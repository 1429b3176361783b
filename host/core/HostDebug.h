#pragma once
// The host's debug output and assertion function.
//
// DebugPrint writes a formatted line to standard error. assert1 reports a failed check by
// its source line, file and text: the report goes to standard error and into a list that
// tests read, and the program goes on. Both may be called from any thread. The list keeps
// the most recent kMaxAssertRecords reports so that a check failing in a loop cannot grow
// it without bound.

#include <cstddef>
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

// Reports a failed check. `file` and `expr` may be null.
void assert1(int line, const char* file, const char* expr = nullptr);

// The reports so far, oldest first, and the number ever made (also those dropped).
std::vector<AssertRecord> AssertRecords();
size_t AssertCount();
void ClearAssertRecords();

// Checks `expr` and reports it through assert1 when it is false; evaluates `expr` once.
#define DbgAssert(expr) ((expr) ? (void)0 : assert1(__LINE__, __FILE__, #expr))
