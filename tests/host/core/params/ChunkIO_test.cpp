/*
 * Checks the chunk format used to save and load scenes, from exact bytes to damaged input.
 * MemorySave writes nested chunks between BeginChunk and EndChunk, and its bytes are handed to
 * MemoryLoad, which opens, reads and closes them in the same order. A chunk holds either data or
 * sub-chunks, and the reader must stay inside the innermost open chunk whatever the stored sizes
 * say. The last test covers the callbacks that run after a load.
 */
#include "host/core/ChunkIO.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A scene-like stream: a container 0x10 holding a data chunk and a nested container,
// followed by a top-level data chunk.
std::vector<uint8_t> nestedStream() {
    // With 6-byte headers the sizes are 14 for 0x11, 10 for 0x13, 16 for 0x12, 6 + 14 + 16 = 36
    // for 0x10 and 8 for 0x20: 44 bytes in all.
    MemorySave s;
    s.BeginChunk(0x10);
    s.BeginChunk(0x11);
    EXPECT_EQ(s.WriteInt32(-7), IO_OK);
    EXPECT_EQ(s.WriteFloat(1.5f), IO_OK);
    EXPECT_EQ(s.EndChunk(), IO_OK);
    s.BeginChunk(0x12);
    s.BeginChunk(0x13);
    EXPECT_EQ(s.CurChunkDepth(), 3);
    EXPECT_EQ(s.WriteCString("abc"), IO_OK);
    EXPECT_EQ(s.EndChunk(), IO_OK);
    EXPECT_EQ(s.EndChunk(), IO_OK);
    EXPECT_EQ(s.EndChunk(), IO_OK);
    s.BeginChunk(0x20);
    EXPECT_EQ(s.WriteUInt16(0xBEEF), IO_OK);
    EXPECT_EQ(s.EndChunk(), IO_OK);
    EXPECT_EQ(s.CurChunkDepth(), 0);
    EXPECT_FALSE(s.Failed());
    return s.Bytes();
}

// Opens, reads and closes everything in the stream; answers the first result that is not
// IO_OK or IO_END (IO_OK when the walk ends cleanly).
IOResult walkAll(ILoad& l) {
    // A std::function and not a plain lambda, because the walk calls itself for nested containers.
    std::function<IOResult()> level = [&]() -> IOResult {
        for (;;) {
            IOResult r = l.OpenChunk();
            // The end of one level is normal; the caller then closes the container and goes on
            // with its siblings.
            if (r == IO_END)
                return IO_OK;
            if (r != IO_OK)
                return r;
            if (l.CurChunkIsContainer()) {
                if (IOResult sub = level(); sub != IO_OK)
                    return sub;
            } else {
                // The length leaves out the header. The buffer is sized from it, so OpenChunk must
                // already have refused a size that doesn't fit the stream.
                std::vector<uint8_t> buf(l.CurChunkLength());
                ULONG n = 0;
                if (l.Read(buf.data(), ULONG(buf.size()), &n) != IO_OK || n != buf.size())
                    return IO_ERROR;
            }
            if (l.CloseChunk() != IO_OK)
                return IO_ERROR;
        }
    };
    return level();
}

}  // namespace

TEST(ChunkIO, HeaderBytesAreIdThenSizeWithContainerBit) {
    MemorySave s;
    s.BeginChunk(0x0102);
    s.BeginChunk(0x0304);
    ASSERT_EQ(s.WriteUInt32(0xA1B2C3D4u), IO_OK);
    ASSERT_EQ(s.EndChunk(), IO_OK);
    ASSERT_EQ(s.EndChunk(), IO_OK);
    // Numbers are little-endian. The inner chunk is 6 + 4 = 10 bytes and the outer one 6 + 10 =
    // 16, so each size includes its own header. The top bit of the size marks a container, hence
    // the 0x80 in the outer header's last byte.
    const std::vector<uint8_t> expected = {
        0x02, 0x01, 0x10, 0x00, 0x00, 0x80,  // id 0x0102, 16 bytes, container
        0x04, 0x03, 0x0A, 0x00, 0x00, 0x00,  // id 0x0304, 10 bytes, data
        0xD4, 0xC3, 0xB2, 0xA1,
    };
    EXPECT_EQ(s.Bytes(), expected);
}

TEST(ChunkIO, NestedRoundTrip) {
    MemoryLoad l(nestedStream());

    // Peeking doesn't move the reader: the OpenChunk that follows still gets the same chunk.
    ASSERT_EQ(l.PeekNextChunkID(), 0x10);
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.CurChunkID(), 0x10);
    EXPECT_TRUE(l.CurChunkIsContainer());

    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.CurChunkID(), 0x11);
    EXPECT_EQ(l.CurChunkLength(), 8u);
    int32_t i = 0;
    float f = 0;
    EXPECT_EQ(l.ReadInt32(i), IO_OK);
    EXPECT_EQ(l.ReadFloat(f), IO_OK);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(f, 1.5f);
    // IO_END opens nothing, so the CloseChunk that follows still closes 0x11.
    EXPECT_EQ(l.OpenChunk(), IO_END) << "a data chunk has no sub-chunks";
    EXPECT_EQ(l.CloseChunk(), IO_OK);

    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.CurChunkID(), 0x12);
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.CurChunkID(), 0x13);
    std::string text;
    // Reads the whole chunk as one string and drops the terminator, which the writer stored as a
    // fourth byte.
    EXPECT_EQ(l.ReadCStringChunk(text), IO_OK);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(l.CloseChunk(), IO_OK);
    EXPECT_EQ(l.OpenChunk(), IO_END);
    EXPECT_EQ(l.CloseChunk(), IO_OK);
    EXPECT_EQ(l.OpenChunk(), IO_END);
    EXPECT_EQ(l.CloseChunk(), IO_OK);

    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.CurChunkID(), 0x20);
    uint16_t u = 0;
    EXPECT_EQ(l.ReadUInt16(u), IO_OK);
    EXPECT_EQ(u, 0xBEEF);
    EXPECT_EQ(l.CloseChunk(), IO_OK);

    // At the end of the stream there is no next chunk, and the peek answers 0.
    EXPECT_EQ(l.PeekNextChunkID(), 0);
    EXPECT_EQ(l.OpenChunk(), IO_END);
    EXPECT_EQ(l.CloseChunk(), IO_ERROR) << "nothing is open any more";
}

TEST(ChunkIO, CloseSkipsUnknownAndUnreadChunks) {
    MemorySave s;
    s.BeginChunk(0x77);  // unknown to the reader, with sub-chunks
    s.BeginChunk(0x78);
    s.WriteCString("ignored");
    s.EndChunk();
    s.EndChunk();
    s.BeginChunk(0x01);  // known, only partly read
    s.WriteInt32(42);
    s.WriteInt32(43);
    s.EndChunk();
    s.BeginChunk(0x02);
    s.WriteInt32(99);
    s.EndChunk();
    MemoryLoad l(s.Bytes());

    std::vector<int32_t> seen;
    IOResult r;
    // Every opened chunk is closed, whether it was read or not. Closing jumps to the end of the
    // chunk, past the unopened 0x78 and past the unread 43, so the next header is found in the
    // right place.
    while ((r = l.OpenChunk()) == IO_OK) {
        if (l.CurChunkID() == 0x01 || l.CurChunkID() == 0x02) {
            int32_t v = 0;
            ASSERT_EQ(l.ReadInt32(v), IO_OK);
            seen.push_back(v);
        }
        ASSERT_EQ(l.CloseChunk(), IO_OK);
    }
    EXPECT_EQ(r, IO_END);
    EXPECT_EQ(seen, (std::vector<int32_t>{42, 99}));
}

TEST(ChunkIO, EveryTruncationIsAnErrorNeverAnOverread) {
    const std::vector<uint8_t> full = nestedStream();
    // The only clean cut is after the first top-level chunk.
    const size_t boundary = full.size() - 8;
    // The last chunk is 6 + 2 = 8 bytes, so the clean cut is at 44 - 8 = 36. Each shorter length
    // is tried, which cuts headers, payloads and containers at every byte.
    for (size_t n = 0; n < full.size(); n++) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(n));
        MemoryLoad l(std::move(cut));
        IOResult r = walkAll(l);
        // An empty stream is valid too: the first OpenChunk answers IO_END at once.
        if (n == 0 || n == boundary)
            EXPECT_EQ(r, IO_OK) << "cut at " << n;
        else
            EXPECT_EQ(r, IO_ERROR) << "cut at " << n;
    }
}

TEST(ChunkIO, BadSizesAreErrors) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each size breaks one rule: 5 is less than the 6-byte header; 7 is one more than the bytes
    // present; a parent of 12 has room for 6, but its child claims 8; a parent of 9 leaves 3 bytes
    // for a 6-byte header. In the two parent cases all the bytes are in the stream, so only a
    // check against the parent catches them. 0x7FFFFFFF is the largest size without the container
    // bit.
    const Case cases[] = {
        {"size smaller than the header", {0x01, 0x00, 0x05, 0x00, 0x00, 0x00}},
        {"size past the stream", {0x01, 0x00, 0x07, 0x00, 0x00, 0x00}},
        {"child larger than its parent",
         {0x01, 0x00, 0x0C, 0x00, 0x00, 0x80, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0xAA, 0xBB}},
        {"child header cut by its parent",
         {0x01, 0x00, 0x09, 0x00, 0x00, 0x80, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00}},
        {"huge size", {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        MemoryLoad l(c.bytes);
        EXPECT_EQ(walkAll(l), IO_ERROR) << c.name;
    }
}

TEST(ChunkIO, ReadsPastTheChunkEndAreRefused) {
    MemorySave s;
    s.BeginChunk(1);
    s.WriteUInt32(0x11223344u);
    s.EndChunk();
    s.BeginChunk(2);
    s.WriteUInt32(0x55667788u);
    s.EndChunk();
    MemoryLoad l(s.Bytes());

    uint8_t buf[8] = {};
    // Starts at a value other than 0 to show that a refused read resets the count.
    ULONG n = 123;
    EXPECT_EQ(l.Read(buf, 1, &n), IO_ERROR) << "no chunk open";
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    // The chunk holds 4 bytes, but 10 more follow in the stream, so it is the chunk's end and not
    // the stream's that must stop this read.
    EXPECT_EQ(l.Read(buf, 8, &n), IO_ERROR) << "would read into the next chunk";
    EXPECT_EQ(n, 0u);
    // The refused read consumed nothing.
    uint32_t v = 0;
    EXPECT_EQ(l.ReadUInt32(v), IO_OK);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(l.Read(buf, 1, &n), IO_ERROR);
    // Reading nothing at the end of a chunk is no error.
    EXPECT_EQ(l.Read(buf, 0, &n), IO_OK);
    ASSERT_EQ(l.CloseChunk(), IO_OK);
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.ReadUInt32(v), IO_OK);
    EXPECT_EQ(v, 0x55667788u);
}

TEST(ChunkIO, ContainersRefuseRawReads) {
    MemorySave s;
    s.BeginChunk(1);
    s.BeginChunk(2);
    s.WriteInt32(5);
    s.EndChunk();
    s.EndChunk();
    MemoryLoad l(s.Bytes());
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    int32_t v = 0;
    // The payload of a container is sub-chunk headers, not values. The refusal must not move the
    // reader, since the child is opened right after.
    EXPECT_EQ(l.ReadInt32(v), IO_ERROR);
    std::string text;
    EXPECT_EQ(l.ReadCStringChunk(text), IO_ERROR);
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.ReadInt32(v), IO_OK);
    EXPECT_EQ(v, 5);
}

TEST(ChunkIO, WriterRefusesMisuse) {
    struct Case {
        const char* name;
        std::function<void(MemorySave&)> run;
    };
    // A case checks the result of the faulty call where it looks at one; the loop below checks
    // that the writer as a whole is marked as failed.
    const Case cases[] = {
        {"write outside a chunk",
         [](MemorySave& s) { EXPECT_EQ(s.WriteInt32(1), IO_ERROR); }},
        {"end without begin", [](MemorySave& s) { EXPECT_EQ(s.EndChunk(), IO_ERROR); }},
        {"sub-chunk after data",
         [](MemorySave& s) {
             s.BeginChunk(1);
             s.WriteInt32(1);
             // No result is looked at here, so only Failed() tells that the call was refused.
             s.BeginChunk(2);
         }},
        {"data after a sub-chunk",
         [](MemorySave& s) {
             s.BeginChunk(1);
             s.BeginChunk(2);
             s.EndChunk();
             EXPECT_EQ(s.WriteInt32(1), IO_ERROR);
         }},
        {"null buffer", [](MemorySave& s) {
             s.BeginChunk(1);
             ULONG w = 9;
             EXPECT_EQ(s.Write(nullptr, 4, &w), IO_ERROR);
             EXPECT_EQ(w, 0u);
         }},
    };
    for (const Case& c : cases) {
        // A new writer for each case, so that a failure can't be left over from the one before.
        MemorySave s;
        c.run(s);
        EXPECT_TRUE(s.Failed()) << c.name;
    }
}

TEST(ChunkIO, StringChunks) {
    // Has a character outside ASCII and one beyond 16 bits, which the file stores as two 16-bit
    // units whatever the size of wchar_t.
    const std::wstring wide = L"grün \U0001F600 x";
    MemorySave s;
    s.BeginChunk(1);
    s.WriteCString("");
    s.EndChunk();
    s.BeginChunk(2);
    ASSERT_EQ(s.WriteWString(wide), IO_OK);
    s.EndChunk();
    s.BeginChunk(3);  // no terminator
    s.Write("abc", 3, nullptr);
    s.EndChunk();
    s.BeginChunk(4);  // a lone high surrogate, then the terminator
    s.WriteUInt16(0xD800);
    s.WriteUInt16(0);
    s.EndChunk();
    MemoryLoad l(s.Bytes());

    // Starts with text so that reading an empty string visibly replaces it.
    std::string c = "old";
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.ReadCStringChunk(c), IO_OK);
    EXPECT_EQ(c, "");
    l.CloseChunk();

    std::wstring w;
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    // Eight characters, one of them a surrogate pair, and the terminator.
    EXPECT_EQ(l.CurChunkLength(), 2u * 10u);
    EXPECT_EQ(l.ReadWStringChunk(w), IO_OK);
    EXPECT_EQ(w, wide);
    l.CloseChunk();

    c = "old";
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.ReadCStringChunk(c), IO_ERROR);
    // A failed read leaves the caller's string as it was; the wide version below keeps to the same
    // rule.
    EXPECT_EQ(c, "old");
    l.CloseChunk();

    w = L"old";
    ASSERT_EQ(l.OpenChunk(), IO_OK);
    EXPECT_EQ(l.ReadWStringChunk(w), IO_ERROR);
    EXPECT_EQ(w, L"old");
}

TEST(ChunkIO, StringsThatWouldNotReadBackAreRefused) {
    MemorySave s;
    s.BeginChunk(1);
    // The explicit length keeps the zero inside the string. Stored strings end at a zero, so this
    // one could not come back whole.
    EXPECT_EQ(s.WriteCString(std::string("a\0b", 3)), IO_ERROR);
    EXPECT_EQ(s.WriteWString(std::wstring(L"a\0b", 3)), IO_ERROR);
    // A low surrogate without a high one before it is not valid UTF-16.
    EXPECT_EQ(s.WriteWString(std::wstring(1, wchar_t(0xDC00))), IO_ERROR);
}

TEST(ChunkIO, PostLoadCallbacksRunByPriorityThenOrder) {
    std::vector<std::string> ran;
    struct Cb : PostLoadCallback {
        std::vector<std::string>& log;
        std::string name;
        std::function<void(ILoad*)> extra;
        // Stands for callbacks that own themselves: once proc returns, the loader must not touch
        // the object again.
        bool selfDelete = false;
        Cb(std::vector<std::string>& l, std::string n) : log(l), name(std::move(n)) {}
        void proc(ILoad* iload) override {
            log.push_back(name);
            if (extra)
                extra(iload);
            if (selfDelete)
                delete this;
        }
    };
    Cb late(ran, "late"), firstOf5(ran, "5a"), secondOf5(ran, "5b"), early(ran, "early");
    Cb registeredLate(ran, "registered while running");
    auto* owned = new Cb(ran, "self-deleting");
    owned->selfDelete = true;
    // Registers another callback in the middle of the run. With priority 6 it must still take its
    // turn after the fives and before 7, so the loader can't work from a list fixed at the start.
    early.extra = [&](ILoad* l) { l->RegisterPostLoadCallback(&registeredLate, 6); };

    MemoryLoad l({});
    l.RegisterPostLoadCallback(&late, 9);
    // Given no priority, it runs before the 5 registered later, as a default of 5 would have it.
    l.RegisterPostLoadCallback(&firstOf5);
    l.RegisterPostLoadCallback(owned, 7);
    l.RegisterPostLoadCallback(&secondOf5, 5);
    l.RegisterPostLoadCallback(&early, 0);
    l.RunPostLoadCallbacks();
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "5a", "5b", "registered while running",
                                             "self-deleting", "late"}));
    // The self-deleting callback is gone by now, so running it again would use freed memory.
    l.RunPostLoadCallbacks();
    EXPECT_EQ(ran.size(), 6u) << "each callback runs once";
}
