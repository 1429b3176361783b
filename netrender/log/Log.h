#pragma once
// Log: a text log of distributed rendering whose lines carry a line number and a time stamp.
//
// A line is written as up to three writes: the prefix ("%4i:  " with the line counter, which
// then advances, when prefix bit 0 is set; the bracketed local time and four blanks when bit 1
// is set), the text, and CR LF. The counter counts the lines of this object, not of a file.
// While the log is disabled nothing is written and the counter stays. Derived logs say where
// the bytes go (FileLog, DebugLog, WindowLog) or fan them out (MultiLog).
//
// Threads: any thread may write. The flags and the counter are atomics; the three writes of a
// line are separate calls, so lines of different threads may interleave between them.

#include <atomic>
#include <cstddef>
#include <string>

namespace netrender {

class Log {
public:
    static constexpr int kPrefixLineNumber = 1;
    static constexpr int kPrefixTimeStamp = 2;
    // Longest text of Print and Alert; longer output is cut.
    static constexpr std::size_t kMaxFormatted = 1023;

    virtual ~Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Opens the log's target (a file name; mode bit 0: append, else truncate). 0 or the
    // system error code; -1 where there is nothing to open.
    virtual int open(const std::string& name, int mode);
    // Closes the target; answers -1.
    virtual int close();
    // Empties a text target.
    virtual void clear() {}
    // Writes `length` bytes of `text` as they are.
    virtual void write(const char* text, std::size_t length) = 0;

    int PrintRaw(const char* text);
    int PrintLine(const char* text);
    int Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A line "*** ALERT! " and the formatted text.
    int Alert(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The value in decimal without prefix, continuing the current line; with the line-number
    // flag set the counter still advances by one.
    int PrintInt(int value);
    int PrintIntLine(int value);
    // "[2002/Oct/5|14:03:07]": year, month abbreviation, day, time, from the wall clock.
    static std::string TimeStamp();

    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    int lineCounter() const { return counter_.load(std::memory_order_relaxed); }
    int prefixFlags() const { return prefix_.load(std::memory_order_relaxed); }
    void setPrefixFlags(int flags) { prefix_.store(flags, std::memory_order_relaxed); }

protected:
    Log() = default;

private:
    void writePrefix();
    void writeText(const char* text);

    std::atomic<bool> enabled_{true};
    std::atomic<int> counter_{0};
    std::atomic<int> prefix_{kPrefixLineNumber | kPrefixTimeStamp};
};

// "Jan" to "Dec" for months 1 to 12; "???" otherwise.
const char* monthAbbreviation(int month);

// Writes an assertion report as an alert: "ASSERT! Line: <line>, File: <file>\r", so that the
// line ends CR CR LF.
void logAssert(Log& log, int line, const char* file);

} // namespace netrender
