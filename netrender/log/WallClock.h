#pragma once
// The wall clock behind the time stamps of the distributed-rendering logs: the local date and
// time of day. The process uses the system's local time unless a test installs its own clock.

#include <mutex>

namespace netrender {

struct LocalTime {
    int year = 0;   // four digits
    int month = 1;  // 1 to 12
    int day = 1;    // day of the month, 1 to 31
    int hour = 0;   // 0 to 23
    int minute = 0; // 0 to 59
    int second = 0; // 0 to 60
};

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual LocalTime now() const = 0;
};

// The operating system's local time.
class SystemWallClock final : public WallClock {
public:
    LocalTime now() const override;
};

// A clock that shows the time it was given until it is given another. Any thread may call it.
class FixedWallClock final : public WallClock {
public:
    explicit FixedWallClock(LocalTime t) : time_(t) {}
    LocalTime now() const override;
    void set(LocalTime t);

private:
    mutable std::mutex mutex_;
    LocalTime time_;
};

// The clock in use: the one installed by `setWallClock`, else the system's local time.
const WallClock& currentWallClock();

// Installs `clock` for the whole process (it must outlive its use); nullptr goes back to the
// system's local time.
void setWallClock(const WallClock* clock);

} // namespace netrender
