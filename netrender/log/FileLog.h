#pragma once
// FileLog: a Log written straight through to a file, one write call per piece of a line.
// Opened without following a link at the file's name; a file that cannot be opened leaves the
// log without a file, and its writes are dropped. Any thread may write, open or close.

#include <mutex>

#include "netrender/log/Log.h"
#include "platform/SafeFile.h"

namespace netrender {

class FileLog final : public Log {
public:
    static constexpr int kModeAppend = 1;

    FileLog() = default;
    // Mode bit 0 set: open or create and append; clear: create, truncating an existing file.
    // Answers 0 or the system error code.
    int open(const std::string& name, int mode) override;
    int close() override;
    void write(const char* text, std::size_t length) override;
    bool isOpen() const;

private:
    mutable std::mutex mutex_; // guards fd_
    platform::UniqueFd fd_;
};

} // namespace netrender
