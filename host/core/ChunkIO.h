#pragma once
// Chunked save and load: how host objects store themselves in a scene and read themselves
// back.
//
// A saved stream is a sequence of chunks. Each chunk starts with a 6-byte header, both
// words little-endian:
//
//     offset 0  uint16  chunk id (chosen by the object that writes it)
//     offset 2  uint32  bit 31: the chunk holds sub-chunks (a container) rather than data;
//                       bits 0-30: the size of the whole chunk in bytes, header included
//
// A data chunk's bytes after the header are the object's own. A container's bytes after the
// header are again a sequence of chunks, so chunks nest to any depth. A chunk never holds
// both data and sub-chunks: the writer refuses the second kind once the first was written.
//
// ISave and ILoad are the interfaces the objects see; MemorySave and MemoryLoad keep the
// bytes in memory (scene files and network transfer put them where they belong). A loader
// opens the chunks it knows, reads them and closes them; CloseChunk skips whatever was not
// read, so unknown chunks cost nothing. Every size is checked against what the stream really
// holds: a truncated stream or a chunk that claims more bytes than its parent has is an
// IO_ERROR, and no read ever passes the end of the open chunk.
//
// One save or load runs on one thread (the host's); the objects are not shared.

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/Animatable.h"
#include "host/core/ClassID.h"

// Run after the whole scene is loaded, when every object and reference exists. The load
// context does not own a callback; a callback may delete itself at the end of proc.
class PostLoadCallback {
public:
    virtual ~PostLoadCallback() = default;
    virtual void proc(ILoad* iload) = 0;
};

class ISave {
public:
    virtual ~ISave() = default;

    // Opens a chunk inside the current one (or at the top level).
    virtual void BeginChunk(unsigned short id) = 0;
    // Closes the innermost open chunk; IO_ERROR when none is open or it grew too large.
    virtual IOResult EndChunk() = 0;
    // Number of chunks open.
    virtual int CurChunkDepth() const = 0;
    // Appends bytes to the innermost open chunk. `written` (may be null) receives the count
    // written. Refused (IO_ERROR) outside a chunk and inside a chunk that holds sub-chunks.
    virtual IOResult Write(const void* buf, ULONG n, ULONG* written) = 0;

    // A byte string with its terminating zero; refused when it holds a zero itself.
    IOResult WriteCString(const std::string& s);
    // A wide string as UTF-16 little-endian units with a terminating zero unit; refused
    // when it holds a zero or a character UTF-16 cannot carry.
    IOResult WriteWString(const std::wstring& s);

    // Little-endian scalars.
    IOResult WriteUInt16(uint16_t v);
    IOResult WriteInt32(int32_t v);
    IOResult WriteUInt32(uint32_t v);
    IOResult WriteFloat(float v);
};

class ILoad {
public:
    virtual ~ILoad() = default;

    // Opens the next chunk inside the current one (or at the top level). IO_END when there
    // are no more chunks at this level (also inside a data chunk, which has none); IO_ERROR
    // when the header is cut off or the chunk does not fit its parent. On anything but
    // IO_OK nothing changes.
    virtual IOResult OpenChunk() = 0;
    // Id of the next chunk at this level without opening it; 0 when there is none.
    virtual unsigned short PeekNextChunkID() = 0;
    // Id and size of the data (header excluded) of the innermost open chunk; 0 when none.
    virtual unsigned short CurChunkID() const = 0;
    virtual ULONG CurChunkLength() const = 0;
    // Whether the innermost open chunk holds sub-chunks.
    virtual bool CurChunkIsContainer() const = 0;
    // Reads n bytes of the innermost open data chunk. A read that would pass the chunk's
    // end, or one outside a data chunk, is refused: nothing is read, `nread` (may be null)
    // is 0 and the answer is IO_ERROR.
    virtual IOResult Read(void* buf, ULONG n, ULONG* nread) = 0;
    // Skips the rest of the innermost open chunk and closes it; IO_ERROR when none is open.
    virtual IOResult CloseChunk() = 0;

    // The rest of the open data chunk as a string written by WriteCString (WriteWString).
    // IO_ERROR, leaving `s` as it was, when the terminator is missing or the text is broken.
    IOResult ReadCStringChunk(std::string& s);
    IOResult ReadWStringChunk(std::wstring& s);

    IOResult ReadUInt16(uint16_t& v);
    IOResult ReadInt32(int32_t& v);
    IOResult ReadUInt32(uint32_t& v);
    IOResult ReadFloat(float& v);

    // Queues a callback for the end of the load. Lower priorities run first; equal
    // priorities in the order registered.
    void RegisterPostLoadCallback(PostLoadCallback* cb, int priority = 5);
    // Run by whoever drives the load once the whole scene is in. Each callback runs once;
    // callbacks registered while they run are run too.
    void RunPostLoadCallbacks();

protected:
    // The rest of the open data chunk, consumed.
    virtual IOResult ReadRest(std::vector<uint8_t>& out) = 0;

private:
    struct Pending {
        PostLoadCallback* cb;
        int priority;
        uint64_t order;
    };
    std::vector<Pending> postLoad_;
    uint64_t registered_ = 0;
};

// Writes chunks into a byte buffer. Headers are written when a chunk opens and their size
// is filled in when it closes.
class MemorySave : public ISave {
public:
    void BeginChunk(unsigned short id) override;
    IOResult EndChunk() override;
    int CurChunkDepth() const override { return int(open_.size()); }
    IOResult Write(const void* buf, ULONG n, ULONG* written) override;

    // The stream; complete once every chunk is closed.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // Whether any call was refused so far (the stream is then not to be trusted).
    bool Failed() const { return failed_; }

private:
    struct Open {
        size_t start;       // offset of the header
        bool hasData = false;
        bool hasChunks = false;
    };
    std::vector<uint8_t> bytes_;
    std::vector<Open> open_;
    bool failed_ = false;
};

// Reads chunks from a byte buffer that it keeps.
class MemoryLoad : public ILoad {
public:
    explicit MemoryLoad(std::vector<uint8_t> bytes);

    IOResult OpenChunk() override;
    unsigned short PeekNextChunkID() override;
    unsigned short CurChunkID() const override;
    ULONG CurChunkLength() const override;
    bool CurChunkIsContainer() const override;
    IOResult Read(void* buf, ULONG n, ULONG* nread) override;
    IOResult CloseChunk() override;

protected:
    IOResult ReadRest(std::vector<uint8_t>& out) override;

private:
    struct Open {
        unsigned short id;
        bool container;
        size_t dataStart;   // first byte after the header
        size_t end;         // one past the chunk's last byte
    };
    struct Header {
        unsigned short id;
        bool container;
        size_t size;
    };
    // End of the current level: the innermost chunk's end, or the end of the stream.
    size_t levelEnd() const;
    // The header at the read position; IO_END at the end of the level.
    IOResult nextHeader(Header& h) const;

    std::vector<uint8_t> bytes_;
    std::vector<Open> open_;
    size_t pos_ = 0;
};
