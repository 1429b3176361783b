/*
 * Turns a template with percent keywords into the stamp text and blends such text over the bottom
 * rows of a bitmap. expandFrameStamp scans the template, finds keywords in a table and takes their
 * values from the StampFrame or from a StampMachine. SystemStampMachine answers from the running
 * system, and currentStampMachine returns it unless setStampMachine has installed another through
 * the shared atomic pointer. blendFrameStamp works apart from this: it draws finished text into a
 * canvas and mixes that into the pixels row by row.
 */
#include "plugin/stamp/FrameStamp.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <locale.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "host/font/HostFont.h"
#include "host/font/TextCanvas.h"
#include "host/render/Bitmap.h"
#include "platform/Processors.h"
#include "plugin/renderer/ProcessorClock.h"
#include "plugin/stamp/ProcessorId.h"

namespace {

// Observed, not owned: an installed machine must outlive its use. Null selects the system machine.
std::atomic<const StampMachine*> installedMachine{nullptr};

// The format must consume exactly one long long; narrower arguments widen at the call.
std::string printf1(const char* format, long long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string renderTimeText(float seconds) {
    const double t = seconds;
    const long long hours = (long long)std::floor(t / 3600.0);
    const long long minutes = (long long)std::floor(std::fmod(t / 60.0, 60.0));
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lldh %lldm %.1fs", hours, minutes, std::fmod(t, 60.0));
    return buf;
}

// Megabytes of `bytes`, rounded up to a multiple of `step`.
long long megabytesRoundedUp(uint64_t bytes, uint64_t step) {
    // The shift drops a partial megabyte before the rounding up: 1000 MB with step 16 becomes 1015
    // / 16 = 63 steps, so 1008. The step must not be 0.
    const uint64_t mb = bytes >> 20;
    return (long long)((mb + step - 1) / step * step);
}

std::string lowerCase(std::string s) {
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string withoutFolders(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The keywords in the order they are tried: the first one the text after a percent sign
// begins with wins.
enum class Key { Version, FileName, Frame, RenderTime, Computer, Date, Time, W, H, Ram, VMem, MHz,
                 Cpu, Os, Camera };
struct Keyword {
    const char* text;
    Key key;
};
// Matching is case-sensitive. No keyword here is a prefix of another, but a new one starting with
// "w" or "h" must stand before that letter's entry: as it is, "%width" at width 640 yields
// "640idth".
constexpr Keyword kKeywords[] = {
    {"orvoversion", Key::Version}, {"filename", Key::FileName}, {"frame", Key::Frame},
    {"rendertime", Key::RenderTime}, {"computername", Key::Computer}, {"date", Key::Date},
    {"time", Key::Time}, {"w", Key::W}, {"h", Key::H}, {"ram", Key::Ram}, {"vmem", Key::VMem},
    {"mhz", Key::MHz}, {"cpu", Key::Cpu}, {"os", Key::Os}, {"camera", Key::Camera},
};

std::string expansion(Key key, const StampFrame& f, const StampMachine& m) {
    switch (key) {
    case Key::Version:
        return kOrvoVersionText;
    case Key::FileName:
        return withoutFolders(f.fileName);
    case Key::Frame:
        // Pads to at least four digits, so frame 7 becomes "0007"; longer numbers are not cut.
        return printf1("%04lld", f.frame);
    case Key::RenderTime:
        return renderTimeText(f.renderTime);
    case Key::Computer:
        return lowerCase(m.hostName());
    case Key::Date:
        return m.formatTime(m.now(), "%x");
    case Key::Time:
        return m.formatTime(m.now(), "%X");
    case Key::W:
        return printf1("%lld", f.width);
    case Key::H:
        return printf1("%lld", f.height);
    case Key::Ram:
        return printf1("%lldMB", megabytesRoundedUp(m.physicalMemoryBytes(), 16));
    case Key::VMem:
        return printf1("%lldMB", megabytesRoundedUp(m.addressSpaceBytes(), 4));
    case Key::MHz:
        return printf1("%lldMHz", m.processorMHz());
    case Key::Cpu:
        return processorText(m.cpuid(), m.processorCount());
    case Key::Os: {
        int major = 0, minor = 0;
        // major and minor are used only when the machine reports a version.
        return m.windowsVersion(major, minor) ? windowsVersionName(major, minor) : "UNKNOWN";
    }
    case Key::Camera:
        return f.hasCamera ? f.camera : std::string();
    }
    return {};
}

} // namespace

std::string SystemStampMachine::hostName() const {
    char name[513] = {};
    // The last byte stays out of the call's reach, so the zeroed buffer is terminated even if a
    // long name is truncated.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::time_t SystemStampMachine::now() const {
    return std::time(nullptr);
}

std::string SystemStampMachine::formatTime(std::time_t t, const char* format) const {
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return {};
    // The user's locale for dates and times, without changing the program's own.
    locale_t loc = newlocale(LC_TIME_MASK, "", nullptr);
    // The environment can name a locale that is not installed; the C locale then stands in.
    if (!loc)
        loc = newlocale(LC_TIME_MASK, "C", nullptr);
    char buf[128];
    const size_t n = loc ? strftime_l(buf, sizeof buf, format, &tm, loc) : 0;
    if (loc)
        freelocale(loc);
    // strftime_l returns 0 and leaves the buffer unspecified when the result does not fit, so the
    // string is built from the length n.
    return std::string(buf, n);
}

uint64_t SystemStampMachine::physicalMemoryBytes() const {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 on failure, which yields 0 here. Widening before the product keeps it in
    // 64 bits.
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

uint64_t SystemStampMachine::addressSpaceBytes() const {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return uint64_t(limit.rlim_cur);
    // With no limit set, or none readable, 2^47 bytes are assumed, which the stamp shows as
    // 134217728MB.
    return uint64_t(1) << 47;
}

// Leaves both arguments untouched, so the os keyword expands to "UNKNOWN" on this machine.
bool SystemStampMachine::windowsVersion(int&, int&) const {
    return false;
}

const CpuidSource& SystemStampMachine::cpuid() const {
    static const HardwareCpuid cpu;
    return cpu;
}

int SystemStampMachine::processorCount() const {
    return platform::machineProcessorCount();
}

int SystemStampMachine::processorMHz() const {
    return processorClockMHz();
}

const StampMachine& currentStampMachine() {
    static const SystemStampMachine system;
    const StampMachine* m = installedMachine.load();
    return m ? *m : system;
}

// Returns the machine installed before (null for none), so that a caller can put it back.
const StampMachine* setStampMachine(const StampMachine* m) {
    return installedMachine.exchange(m);
}

const char* windowsVersionName(int major, int minor) {
    struct Version {
        int major, minor;
        const char* name;
    };
    static const Version kVersions[] = {
        {4, 0, "WinNT"}, {4, 10, "Win98"}, {4, 90, "WinME"}, {5, 0, "Win2000"}, {5, 1, "WinXP"},
    };
    // Only exact pairs match: 5.1 is "WinXP", while 5.2 falls through to "UNKNOWN".
    for (const Version& v : kVersions)
        if (v.major == major && v.minor == minor)
            return v.name;
    return "UNKNOWN";
}

std::string expandFrameStamp(std::string_view templ, const StampFrame& frame,
                             const StampMachine& machine) {
    std::string out;
    size_t i = 0;
    // The length is tested only between steps, so one expansion can overshoot the limit; the
    // resize at the end trims it.
    while (i < templ.size() && out.size() < kMaxStampChars) {
        if (templ[i] != '%') {
            out += templ[i++];
            continue;
        }
        if (i + 1 == templ.size()) {
            out += '%'; // a final percent sign is copied and ends the text
            break;
        }
        if (templ[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        const std::string_view rest = templ.substr(i + 1);
        const Keyword* found = nullptr;
        for (const Keyword& k : kKeywords)
            if (rest.substr(0, std::char_traits<char>::length(k.text)) == k.text) {
                found = &k;
                break;
            }
        if (!found) {
            out += templ.substr(i, 2); // no keyword: the sign and the next character stay
            i += 2;
            continue;
        }
        // The value goes straight to the output and is not scanned again, so a percent sign in a
        // file name stays literal.
        out += expansion(found->key, frame, machine);
        i += 1 + std::char_traits<char>::length(found->text);
    }
    if (out.size() > kMaxStampChars)
        out.resize(kMaxStampChars);
    return out;
}

void blendFrameStamp(Bitmap* bitmap, const std::string& text, const LOGFONT& font, int fullWidth,
                     int justify) {
    BitmapStorage* storage = bitmap ? bitmap->Storage() : nullptr;
    if (!storage)
        return;
    const int w = storage->Width(), h = storage->Height();
    const std::unique_ptr<HostFont> hostFont = HostFont::create(font);
    const TextExtent extent = hostFont->measure(text);
    const int tw = extent.width, th = extent.height;
    // The canvas spans the bitmap's width but only the text's height, so its columns match bitmap
    // columns while its rows count from the top of the band.
    std::unique_ptr<TextCanvas> canvas = TextCanvas::create(w, th);
    if (!canvas)
        return;

    // The text's place in the band, and the columns that are blended.
    const int64_t centre = int64_t(w / 2) - int64_t(tw / 2);
    // For a 640 pixel bitmap and text 100 wide, centring gives 320 - 50 = 270 and right alignment
    // 540. Text wider than the bitmap makes both negative.
    const int64_t textX = justify == 1 ? centre : justify == 2 ? int64_t(w) - tw : 0;
    hostFont->draw(*canvas, int(std::clamp<int64_t>(textX, INT32_MIN / 2, INT32_MAX / 2)), 0, text);
    int64_t x0 = 0, x1 = w;
    if (!fullWidth) {
        x0 = textX;
        x1 = textX + tw;
    }
    // Cuts the columns to the bitmap: text 700 wide, right-aligned in 640, starts at -60 and is
    // blended over 0 to 640.
    x0 = std::clamp<int64_t>(x0, 0, w);
    x1 = std::clamp<int64_t>(x1, 0, w);
    if (x1 <= x0)
        return;

    std::vector<BMM_Color_64> row(size_t(x1 - x0));
    const auto blend = [](uint16_t v, uint8_t b) {
        // Keeps 159/255 of the old value and adds up to 24576 as the canvas value falls from 255
        // to 0. For v = 10000, b = 255 gives 6235 and b = 0 gives 30811. The largest result,
        // 65439, still fits 16 bits.
        return uint16_t((159u * v + 24576u * (255u - b)) / 255u);
    };
    for (int r = 0; r < th; r++) {
        // The band ends at the last row: height 480 with text 16 high covers rows 464 to 479. If
        // the text is taller than the bitmap, its upper rows get a negative y and are skipped.
        const int64_t y = int64_t(h) - th + r;
        if (y < 0)
            continue;
        storage->GetLinearPixels(int(x0), int(y), int(x1 - x0), row.data());
        for (int64_t x = x0; x < x1; x++) {
            BMM_Color_64& p = row[size_t(x - x0)];
            // The canvas is indexed by the bitmap column, the row buffer by the offset from x0.
            const uint8_t* b = canvas->pixel(int(x), r);
            p.r = blend(p.r, b[0]);
            p.g = blend(p.g, b[1]);
            p.b = blend(p.b, b[2]);
        }
        storage->PutPixels(int(x0), int(y), int(x1 - x0), row.data());
    }
}
