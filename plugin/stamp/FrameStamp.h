#pragma once
// The frame stamp: a line of text burnt into the bottom of a finished frame. A template with
// keywords ("%frame", "%rendertime", "%cpu", ...) is expanded, drawn in black with the user's
// font into an off-screen bitmap as wide as the frame, and blended into the frame's last rows
// as a darkened band with light text: every channel keeps 159/255 of its value and gains
// 24576 where the text fully covers it.
//
// What the keywords ask of the machine comes from a StampMachine, so that tests give any
// machine; the system's answers are those of SystemStampMachine. Host's thread only.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "host/ui/CommonDialogs.h"

class Bitmap;
class CpuidSource;

// What the machine answers the stamp's keywords. Every query may fail: a text query then
// answers empty, the version query false.
class StampMachine {
public:
    virtual ~StampMachine() = default;
    virtual std::string hostName() const = 0;
    // The time "%date" and "%time" show.
    virtual std::time_t now() const = 0;
    // "%date" and "%time" of a time in the user's locale (%x, %X); empty on failure.
    virtual std::string formatTime(std::time_t t, const char* format) const = 0;
    virtual uint64_t physicalMemoryBytes() const = 0;
    virtual uint64_t addressSpaceBytes() const = 0;
    // The Windows version the "%os" table names; false where there is none.
    virtual bool windowsVersion(int& major, int& minor) const = 0;
    virtual const CpuidSource& cpuid() const = 0;
    // The machine's processor count (not a thread-count override of the program).
    virtual int processorCount() const = 0;
    virtual int processorMHz() const = 0;
};

// The machine this program runs on: the host name, the wall clock, physical memory, the
// process's address-space limit (RLIMIT_AS, or 2^47 bytes when there is none), no Windows
// version, the processor's identification instruction and its measured clock.
class SystemStampMachine : public StampMachine {
public:
    std::string hostName() const override;
    std::time_t now() const override;
    std::string formatTime(std::time_t t, const char* format) const override;
    uint64_t physicalMemoryBytes() const override;
    uint64_t addressSpaceBytes() const override;
    bool windowsVersion(int& major, int& minor) const override;
    const CpuidSource& cpuid() const override;
    int processorCount() const override;
    int processorMHz() const override;
};

// The machine in use: the one installed by setStampMachine, else the system's.
const StampMachine& currentStampMachine();
// Installs `m` (not owned; null goes back to the system's); answers the previous one.
const StampMachine* setStampMachine(const StampMachine* m);

// What the renderer knows of the frame.
struct StampFrame {
    std::string fileName;   // the scene's file (folders are dropped)
    int frame = 0;          // the frame number
    float renderTime = 0;   // seconds
    int width = 0, height = 0;
    bool hasCamera = false;
    std::string camera;     // the view node's name
};

// The longest expansion, in characters.
constexpr size_t kMaxStampChars = 511;
// The renderer's version as "%orvoversion" prints it.
inline constexpr const char* kOrvoVersionText = "Kux 1.09.02u";

// The template with its keywords replaced (see the keyword table in the .cpp).
std::string expandFrameStamp(std::string_view templ, const StampFrame& frame,
                             const StampMachine& machine = currentStampMachine());

// "%os" of a Windows version.
const char* windowsVersionName(int major, int minor);

// Draws `text` with `font` into the bottom rows of `bitmap`: over the whole width when
// `fullWidth`, else under the text only, left (0), centred (1) or right (2) by `justify`. A
// bitmap without storage, and text that draws nothing, leave the bitmap as it was.
void blendFrameStamp(Bitmap* bitmap, const std::string& text, const LOGFONT& font, int fullWidth,
                     int justify);
