/*
 * Turns messages into log lines and passes them to the virtual write, which decides where they go.
 * Print and Alert format into a local buffer and call PrintLine, which adds the line end to what
 * PrintRaw writes: the prefix, then the text. A disabled log returns before it formats or counts
 * anything.
 */
#include "netrender/log/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "netrender/log/WallClock.h"

namespace netrender {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kLineEnd[] = "\r\n";
constexpr char kAlert[] = "*** ALERT! ";

// Formats into `out` (kMaxFormatted + 1 bytes), cut at kMaxFormatted characters.
void formatCut(char* out, const char* format, va_list args) {
    int n = std::vsnprintf(out, Log::kMaxFormatted + 1, format, args);
    // A negative count means the formatting failed, so the text is made empty rather than left
    // undefined.
    if (n < 0)
        out[0] = '\0';
}

} // namespace

const char* monthAbbreviation(int month) {
    return month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
}

int Log::open(const std::string&, int) { return -1; }
int Log::close() { return -1; }

std::string Log::TimeStamp() {
    LocalTime t = currentWallClock().now();
    char buf[64];
    // The day is not padded but the time is, as in [2024/Mar/5|09:07:03].
    std::snprintf(buf, sizeof buf, "[%i/%s/%i|%02i:%02i:%02i]", t.year, monthAbbreviation(t.month),
                  t.day, t.hour, t.minute, t.second);
    return buf;
}

// n is the length so far and the offset of the next part, so either part may be absent. Counter
// value 7 gives "   7:  ".
void Log::writePrefix() {
    char buf[96];
    int n = 0;
    const int flags = prefixFlags();
    if (flags & kPrefixLineNumber)
        n = std::snprintf(buf, sizeof buf, "%4i:  ",
                          counter_.fetch_add(1, std::memory_order_relaxed));
    if (flags & kPrefixTimeStamp)
        n += std::snprintf(buf + n, sizeof buf - size_t(n), "%s    ", TimeStamp().c_str());
    write(buf, size_t(n));
}

void Log::writeText(const char* text) { write(text, std::strlen(text)); }

int Log::PrintRaw(const char* text) {
    if (!isEnabled())
        return 0;
    writePrefix();
    writeText(text ? text : "");
    return 0;
}

int Log::PrintLine(const char* text) {
    if (!isEnabled())
        return 0;
    PrintRaw(text);
    write(kLineEnd, 2);
    return 0;
}

int Log::Print(const char* format, ...) {
    if (!isEnabled())
        return 0;
    char buf[kMaxFormatted + 1];
    va_list args;
    va_start(args, format);
    formatCut(buf, format, args);
    va_end(args);
    return PrintLine(buf);
}

int Log::Alert(const char* format, ...) {
    if (!isEnabled())
        return 0;
    // Room for the 11 characters of kAlert without its zero, then kMaxFormatted characters and the
    // final zero that formatCut may write.
    char buf[sizeof kAlert - 1 + kMaxFormatted + 1];
    std::memcpy(buf, kAlert, sizeof kAlert - 1);
    va_list args;
    va_start(args, format);
    formatCut(buf + sizeof kAlert - 1, format, args);
    va_end(args);
    return PrintLine(buf);
}

int Log::PrintInt(int value) {
    if (!isEnabled())
        return 0;
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%i", value);
    if (prefixFlags() & kPrefixLineNumber)
        counter_.fetch_add(1, std::memory_order_relaxed);
    write(buf, size_t(n));
    return 0;
}

int Log::PrintIntLine(int value) {
    if (!isEnabled())
        return 0;
    PrintInt(value);
    write(kLineEnd, 2);
    return 0;
}

// A null file name is printed as empty text, since %s must not be given null.
void logAssert(Log& log, int line, const char* file) {
    log.Alert("ASSERT! Line: %i, File: %s\r", line, file ? file : "");
}

} // namespace netrender
