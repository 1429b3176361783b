#pragma once
// NetStream: what the transport sends as a stream, in chunks of 1500 bytes: a file on disk
// (FileStream) or a block of memory (MemoryStream). Results are 0 for success or an error code
// unless stated. A stream is used by one thread at a time (the sender hands it to the
// transport, which reads it on its thread until the stream is reported sent).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SafeFile.h"

namespace netrender {

class NetStream {
public:
    static constexpr int kOpenAppend = 1; // openWrite: open or create and append
    static constexpr int kOpenCreate = 2; // openRead: open or create

    virtual ~NetStream() = default;
    virtual int openWrite(const std::string& name, int flags) = 0;
    virtual int openRead(const std::string& name, int flags) = 0;
    virtual int close() = 0;
    virtual int flush() = 0;
    virtual int write(const void* data, std::size_t length, std::size_t& written) = 0;
    int writeText(const std::string& text);
    virtual int read(void* buffer, std::size_t maximum, std::size_t& count) = 0;
    // Sets the position; -1 when it is outside 0..size.
    virtual int seek(std::int64_t position) = 0;
    // Moves the position, clamped to 0..size; answers the new position.
    virtual std::int64_t seekBy(std::int64_t offset) = 0;
    virtual std::int64_t size() = 0;
    virtual std::int64_t position() = 0;
    bool atEnd() { return position() >= size(); }
    virtual int openCount() const = 0;
};

// A disk file, opened without following a link at its name.
class FileStream final : public NetStream {
public:
    FileStream() = default;
    // Read-write; flag kOpenAppend opens or creates and moves to the end, else creates or
    // truncates.
    int openWrite(const std::string& name, int flags) override;
    // An existing file (or, with kOpenCreate, one made new), read-write when possible.
    int openRead(const std::string& name, int flags) override;
    int close() override;
    int flush() override;
    int write(const void* data, std::size_t length, std::size_t& written) override;
    int read(void* buffer, std::size_t maximum, std::size_t& count) override;
    int seek(std::int64_t position) override;
    std::int64_t seekBy(std::int64_t offset) override;
    std::int64_t size() override;
    std::int64_t position() override;
    int openCount() const override { return openCount_; }
    // The size of the named file, or -1.
    static std::int64_t sizeOf(const std::string& name);

private:
    int openCount_ = 0;
    std::string path_;
    platform::UniqueFd fd_;
};

// A block of memory.
class MemoryStream final : public NetStream {
public:
    MemoryStream() = default;
    // Replaces the block by `size` zero bytes and moves to its start.
    void allocate(std::size_t size);
    std::vector<std::uint8_t>& bytes() { return buffer_; }
    const std::vector<std::uint8_t>& bytes() const { return buffer_; }

    int openWrite(const std::string&, int) override { return 0; }
    int openRead(const std::string& name, int flags) override;
    int close() override;
    int flush() override { return -1; }
    int write(const void* data, std::size_t length, std::size_t& written) override;
    // At the end: a line to the debug output, count 0, answers -1.
    int read(void* buffer, std::size_t maximum, std::size_t& count) override;
    int seek(std::int64_t position) override;
    std::int64_t seekBy(std::int64_t offset) override;
    std::int64_t size() override { return std::int64_t(buffer_.size()); }
    std::int64_t position() override { return position_; }
    int openCount() const override { return openCount_; }

private:
    int openCount_ = 0;
    std::int64_t position_ = 0;
    std::vector<std::uint8_t> buffer_;
};

} // namespace netrender
