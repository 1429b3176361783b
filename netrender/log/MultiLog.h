#pragma once
// MultiLog: a log group. Its own flags and line counter make the prefix; what it writes goes to
// each member in the order they were added (members are not owned and must outlive the group).
// A group without members discards what is written to it. Any thread may write; members are
// added at a role's start.

#include <mutex>
#include <vector>

#include "netrender/log/Log.h"

namespace netrender {

class MultiLog final : public Log {
public:
    MultiLog() = default;
    void add(Log* member);
    // Opens every member with the same name and mode; answers -1.
    int open(const std::string& name, int mode) override;
    int close() override;
    void clear() override;
    void write(const char* text, std::size_t length) override;
    std::size_t memberCount() const;

private:
    std::vector<Log*> snapshot() const;

    mutable std::mutex mutex_; // guards members_
    std::vector<Log*> members_;
};

} // namespace netrender
