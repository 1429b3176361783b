/*
 * Turns log calls and exception reports into bounded text in the caller's buffer. A log line grows
 * through one running end position, while a report takes its location from the calling thread's
 * marker, which setMarkerf fills.
 */
#include "common/Console.h"

#include <cstdio>
#include <cstring>

const char* logChannelTag(int channel) noexcept {
    static const char* const kTags[] = {"SYSMSG", "ORVO  ", "GIMAP ", "SDTREE", "RENDER"};
    return channel >= LOG_ORVO && channel <= LOG_RENDERER ? kTags[channel] : kTags[LOG_SYSTEM];
}

namespace {

// Appends text to out[0..size) at pos, keeping room for the terminator; returns the new end.
std::size_t append(char* out, std::size_t size, std::size_t pos, const char* text,
                   std::size_t length) {
    // Needs pos at most size - 1; a larger pos would wrap this unsigned difference and defeat the
    // cut.
    std::size_t room = size - 1 - pos;
    std::size_t n = length < room ? length : room;
    std::memcpy(out + pos, text, n);
    return pos + n;
}

} // namespace

std::size_t formatLogLine(char* out, std::size_t size, const char* prefix, int indentLevel,
                          const char* format, va_list args) noexcept {
    if (size == 0)
        return 0;
    if (!format)
        format = "";
    std::size_t pos = 0;
    // Leading line breaks go ahead of the prefix, so "\nDone" with prefix "A " becomes "\nA Done"
    // at level 0.
    std::size_t leading = std::strspn(format, "\r\n");
    pos = append(out, size, pos, format, leading);
    format += leading;
    if (prefix)
        pos = append(out, size, pos, prefix, std::strlen(prefix));
    for (int i = 0; i < indentLevel && pos + 1 < size; i++)
        pos = append(out, size, pos, "  ", 2);
    // Terminates the line here because a full buffer skips the formatting below.
    out[pos] = '\0';
    if (pos + 1 < size) {
        int n = std::vsnprintf(out + pos, size - pos, format, args);
        // vsnprintf returns the uncut length: with size 512, pos 10 and n 600, pos becomes 511,
        // the terminator's index.
        if (n > 0)
            pos += static_cast<std::size_t>(n) < size - pos ? static_cast<std::size_t>(n)
                                                            : size - 1 - pos;
    }
    return pos;
}

std::size_t formatExceptionReport(char* out, std::size_t size, const char* step) noexcept {
    if (size == 0)
        return 0;
    CrashMarkerView m = currentCrashMarker();
    int n = std::snprintf(out, size, "UNHANDLED EXCEPTION: %s\nLast marker is at %s, line %i: %s\n",
                          step ? step : "", m.file, m.line, m.what);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

void Console::setMarkerf(int line, const char* sourceFile, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    vsetCrashMarkerf(line, sourceFile, format, args);
    va_end(args);
}
