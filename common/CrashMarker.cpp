/*
 * Keeps one marker per thread in thread-local storage, so setting and reading it need no lock.
 */
#include "common/CrashMarker.h"

#include <cstdio>

thread_local constinit CrashMarker tlsCrashMarker;

void vsetCrashMarkerf(int line, const char* file, const char* format, va_list args) noexcept {
    CrashMarker& m = tlsCrashMarker;
    std::vsnprintf(m.text, sizeof m.text, format ? format : "", args);
    m.line = line;
    m.file = file;
    m.what = m.text;
}

CrashMarkerView currentCrashMarker() noexcept {
    const CrashMarker& m = tlsCrashMarker;
    // Null pointers become empty strings, so a report can print them with %s.
    return {m.line, m.file ? m.file : "", m.what ? m.what : ""};
}

void clearCrashMarker() noexcept {
    setCrashMarker(0, nullptr, nullptr);
}
