#pragma once
// Crash-location markers: before each risky step a thread records where it is (source line,
// source file, a text), and a report of an exception caught on that thread names the marker.
// Each thread has its own marker, so a report names the step of the thread that failed, not
// whichever thread set a marker last.
//
// Markers are set several times per ray, so setting one is a few stores into thread-local
// storage: constant texts are kept as pointers (they must outlive the step, as literals do);
// only a formatted text is copied, into the thread's own fixed buffer, without allocating.

#include <cstdarg>
#include <cstddef>

struct CrashMarker {
    static constexpr std::size_t kTextSize = 256;

    int line = 0;
    const char* file = nullptr;
    const char* what = nullptr;
    char text[kTextSize] = {}; // holds the text of the last formatted marker
};

// The calling thread's marker.
extern thread_local constinit CrashMarker tlsCrashMarker;

inline void setCrashMarker(int line, const char* file, const char* what) noexcept {
    CrashMarker& m = tlsCrashMarker;
    m.line = line;
    m.file = file;
    m.what = what;
}

// Formats the text into the thread's marker buffer (cut to fit) and marks with it.
void vsetCrashMarkerf(int line, const char* file, const char* format, va_list args) noexcept;

// The calling thread's marker; a thread that never set one answers line 0 and empty texts.
struct CrashMarkerView {
    int line;
    const char* file;
    const char* what;
};
CrashMarkerView currentCrashMarker() noexcept;

// Forgets the calling thread's marker.
void clearCrashMarker() noexcept;
