// The readers of both sides against split, joined, damaged and hostile bytes: the command
// connection (command chopper and parser), the manager's data connection (result chopper), and
// the discovery datagrams.

#include "netrender/transport/NetReader.h"
#include "netrender/wire/CommandPacket.h"
#include "netrender/wire/Discovery.h"
#include "netrender/wire/Payloads.h"
#include "netrender/wire/Protocol.h"
#include "netrender/wire/RegionResult.h"

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "netrender/log/WindowLog.h"
#include "tests/netrender/wire/WireTestSupport.h"

namespace netrender {
namespace {

using test::RecordingParser;
using test::RecordingSink;
using test::words;

int lineCount(const WindowLog& log) {
    // Counts line ends, so text without a closing "\r\n" is not a line. The search goes on two
    // characters later, past the pair just found.
    const std::string t = log.text();
    int n = 0;
    for (size_t p = t.find("\r\n"); p != std::string::npos; p = t.find("\r\n", p + 2))
        n++;
    return n;
}

// A valid payload for every code that travels.
std::vector<std::uint8_t> payloadFor(int code) {
    // The code must have a wire length, since the optional is read unchecked. Only the length is
    // made to fit; the bytes are the low byte of the code. For RES_FRAMEBEGINPROGRESS, 304 gives
    // 108 bytes of 0x30, a text without NUL, and the packet is still delivered because contents
    // are judged separately by `checkCommandPayload`.
    return std::vector<std::uint8_t>(*wirePayloadLength(code), std::uint8_t(code));
}

// The receiving chain of a command connection: the chopper cuts the bytes into packets and the
// parser turns them into commands. The log is declared first and the reader last because each
// takes pointers to the ones before it; members are built in that order and destroyed in reverse.
struct CommandSide {
    CommandSide() : parser(&log), reader(makeChopper(ChopperKind::Command, &log), &parser) {
        log.setPrefixFlags(0);
    }
    // True while the connection can go on, false once its framing is lost. 3 is the socket number
    // that the recorded commands must carry.
    bool feed(std::span<const std::uint8_t> bytes) { return reader.receive(bytes, 3); }

    WindowLog log;
    RecordingParser parser;
    NetReader reader;
};

// The same chain for the data connection, with a plain sink in place of the parser, so the tests
// see whole streams as bytes. The order of the members matters here for the same reason.
struct ResultSide {
    ResultSide() : reader(makeChopper(ChopperKind::Result, &log), &sink) {
        log.setPrefixFlags(0);
    }
    bool feed(std::span<const std::uint8_t> bytes) { return reader.receive(bytes, 4); }

    WindowLog log;
    RecordingSink sink;
    NetReader reader;
};

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Makes a 4 x 4 region at (8, 4). With the default two channels the data is 2 x 12 x 16 = 384
// bytes and the stream 24 + 28 + 384 = 436. The index is mixed into the data so that two regions
// differ in their pixels as well as in their headers.
std::vector<std::uint8_t> smallRegion(std::uint32_t index, std::uint32_t channels = 0x3) {
    RegionRect rect{8, 4, 12, 8, 4, 4, 0};
    std::vector<std::uint8_t> data(regionPayloadSize(4, 4, channels) - RegionRect::kByteSize);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = std::uint8_t(i ^ index);
    return encodeRegionResult(index, channels, rect, data);
}

TEST(CommandReceiver, SplitAndJoinedPacketsAreEachDeliveredOnce) {
    CommandSide s;
    auto a = encodeCommandPacket(CMD_CONTROL, payloadFor(CMD_CONTROL));
    auto b = encodeCommandPacket(CMD_ENDFRAME, {});
    auto c = encodeCommandPacket(RES_FRAMEBEGINPROGRESS, payloadFor(RES_FRAMEBEGINPROGRESS));
    ASSERT_EQ(b.size(), 20u);
    // One byte at a time, so each call but the last has to keep what it got and wait for more.
    for (std::uint8_t byte : a)
        ASSERT_TRUE(s.feed(std::span(&byte, 1)));
    // The packets are 20, 128 and 28 bytes long. Cutting at 30 ends the first piece 10 bytes into
    // the second packet's header, so one call delivers a packet and also keeps a partial one.
    std::vector<std::uint8_t> joined = concat({b, c, a});
    ASSERT_TRUE(s.feed(std::span(joined).first(30)));
    ASSERT_TRUE(s.feed(std::span(joined).subspan(30)));
    ASSERT_EQ(s.parser.commands.size(), 4u);
    EXPECT_EQ(s.parser.commands[0].code, CMD_CONTROL);
    EXPECT_EQ(s.parser.commands[0].payload, payloadFor(CMD_CONTROL));
    EXPECT_EQ(s.parser.commands[1].code, CMD_ENDFRAME);
    EXPECT_TRUE(s.parser.commands[1].payload.empty());
    EXPECT_EQ(s.parser.commands[2].code, RES_FRAMEBEGINPROGRESS);
    EXPECT_EQ(s.parser.commands[3].code, CMD_CONTROL);
    EXPECT_EQ(s.parser.commands[3].socket, 3);
    // Nothing is left over once the last packet has been delivered.
    EXPECT_EQ(s.reader.held(), 0u);
    EXPECT_EQ(lineCount(s.log), 0);
}

TEST(CommandReceiver, AWrongTrailerDropsThatPacketOnly) {
    CommandSide s;
    auto bad = encodeCommandPacket(CMD_ENDSEQ, {});
    // Byte 19 is the last of the trailer in a 20-byte packet. The header is whole, so the reader
    // still knows where the next packet begins and can go on from there.
    bad[19] = 'Y';
    ASSERT_TRUE(s.feed(concat({bad, encodeCommandPacket(CMD_ENDFRAME, {})})));
    ASSERT_EQ(s.parser.commands.size(), 1u);
    EXPECT_EQ(s.parser.commands[0].code, CMD_ENDFRAME);
    EXPECT_EQ(lineCount(s.log), 1);
}

TEST(CommandReceiver, AWrongMagicEndsTheConnectionsFraming) {
    CommandSide s;
    // Only the last digit of the magic differs. Without a valid header there is no length to skip
    // by, so the good packet behind it cannot be found.
    std::vector<std::uint8_t> wrong = words({0x31415927, 16, 104, 0});
    EXPECT_FALSE(s.feed(concat({wrong, encodeCommandPacket(CMD_ENDFRAME, {})})));
    // The state lasts: a later good packet is refused as well, and without a second log line.
    EXPECT_FALSE(s.feed(encodeCommandPacket(CMD_ENDFRAME, {})));
    EXPECT_TRUE(s.parser.commands.empty());
    EXPECT_TRUE(s.reader.isCorrupt());
    EXPECT_EQ(s.reader.capacity(), 0u) << "the buffer is freed";
    EXPECT_EQ(lineCount(s.log), 1);
}

TEST(ResultReceiver, StreamsAndEndMarkerSplitAndJoined) {
    ResultSide s;
    auto r0 = smallRegion(0), r1 = smallRegion(1, 0x7FF);
    auto end = test::bytesOf(endMarker());
    std::vector<std::uint8_t> all = concat({r0, r1, end});
    // Pieces of 7 bytes cut through headers, rectangles and pixel data. The three messages are
    // 436, 1588 and 24 bytes, 2048 together, so the last piece has only 4 bytes and needs the
    // `min`.
    for (size_t i = 0; i < all.size(); i += 7)
        ASSERT_TRUE(s.feed(std::span(all).subspan(i, std::min<size_t>(7, all.size() - i))));
    ASSERT_EQ(s.sink.messages.size(), 3u);
    EXPECT_EQ(s.sink.messages[0], r0);
    EXPECT_EQ(s.sink.messages[1], r1);
    // The end marker reaches the sink as a message of its own; telling it from a region is left to
    // the receiver.
    EXPECT_EQ(s.sink.messages[2], end);
    EXPECT_EQ(lineCount(s.log), 0);
}

TEST(ResultReceiver, AChecksumMismatchIsLoggedAndDeliveredAnyway) {
    ResultSide s;
    auto r = smallRegion(2);
    // Pixel data starts at 24 + 28 = 52, so byte 100 is a pixel and the sizes stay right. Flipping
    // all its bits turns its share of the sum from v into 255 - v, which is never equal to v, so
    // the checksum is sure to differ.
    r[100] ^= 0xFF;
    ASSERT_TRUE(s.feed(r));
    ASSERT_EQ(s.sink.messages.size(), 1u);
    EXPECT_EQ(s.log.text(), "*** ALERT! Chopper: Data integrity error - checksums mismatch!\r\n");
}

// Hostile bytes against both readers: each is refused with one log line, and no buffer grows
// past what was received.
TEST(HostileInput, EveryCaseIsRefusedWithOneLogLine) {
    struct Case {
        std::string name;
        bool resultSide;
        std::vector<std::uint8_t> bytes;
        // True where the framing itself is wrong and the rest of the stream cannot be read. False
        // where the packet is well framed and only its code or length is refused, so the
        // connection lives on.
        bool closesConnection;
    };
    // The result cases vary one thing at a time around 28 + 12 x 16 = 220, the size of a 4 x 4
    // region with one channel. A height of 5 would need 268 and two channels 412; a width of 5
    // contradicts the corners. None of them carries pixels, so the refusal has to come from the
    // header and rectangle alone. CMD_CONNECT has no wire length, so its case borrows the payload
    // of code 200.
    std::vector<Case> cases = {
        {"payload length 1481", false, words({0x31415926, 16, 51, 1481}), true},
        {"payload length 0xFFFFFFFF", false, words({0x31415926, 16, 51, 0xFFFFFFFF}), true},
        {"16 bytes of wrong magic", false, words({0xDEADBEEF, 16, 51, 8}), true},
        {"header size not 16", false, words({0x31415926, 20, 51, 0}), true},
        {"unknown code", false, encodeCommandPacket(77, {}), false},
        {"CMD_CONNECT from the wire", false, encodeCommandPacket(CMD_CONNECT, payloadFor(200)),
         false},
        {"result header claiming 4 GB", true, words({0x22660099, 10, 0, 1, 0xFFFFFFFF, 0}), true},
        {"result size disagreeing with its rectangle", true,
         concat({words({0x22660099, 10, 0, 0x1, 28 + 12 * 16, 0}),
                 words({0, 0, 4, 5, 4, 5, 0})}),
         true},
        {"result size disagreeing with its flags", true,
         concat({words({0x22660099, 10, 0, 0x3, 28 + 12 * 16, 0}),
                 words({0, 0, 4, 4, 4, 4, 0})}),
         true},
        {"result rectangle that cannot be a region", true,
         concat({words({0x22660099, 10, 0, 0x1, 28 + 12 * 16, 0}),
                 words({0, 0, 4, 4, 5, 4, 0})}),
         true},
        {"unknown channel bits", true, words({0x22660099, 10, 0, 0x801, 28, 0}), true},
        {"wrong result magic", true, words({0x22660098, 10, 0, 1, 28, 0}), true},
        {"unknown stream type", true, words({0x22660099, 12, 0, 1, 28, 0}), true},
        {"end marker with a size", true, words({0x22660099, 11, 0, 0, 4, 0}), true},
    };
    // Each code that travels is tried one byte off its length, for instance 7 and 9 bytes for the
    // 8 of CMD_CONTROL. Codes with an empty payload get only the longer case.
    for (int code : {CMD_CONTROL, CMD_SENDSCENE, CMD_BEGINSEQ, CMD_BEGINFRAME, CMD_RENDERREGION,
                     CMD_GETRENDERRESULT, CMD_ENDFRAME, CMD_ENDSEQ, RES_CONNECTOK,
                     RES_SENDSCENEOK, RES_DONESENDSCENEOK, RES_BEGINSEQOK, RES_BEGINFRAMEOK,
                     RES_RENDERREGIONOK, RES_ENDFRAMEOK, RES_ENDSEQOK, RES_PING,
                     RES_FRAMEBEGINPROGRESS}) {
        std::vector<std::uint8_t> p = payloadFor(code);
        if (!p.empty())
            cases.push_back({GetCodeText(code) + " a byte short", false,
                             encodeCommandPacket(code, std::span(p).first(p.size() - 1)), false});
        // The longest payload grows from 708 to 709 bytes, far below the limit of 1480, so the
        // encoder still makes a packet.
        p.push_back(0);
        cases.push_back({GetCodeText(code) + " a byte long", false, encodeCommandPacket(code, p),
                         false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.resultSide) {
            ResultSide s;
            EXPECT_EQ(s.feed(c.bytes), !c.closesConnection);
            EXPECT_TRUE(s.sink.messages.empty());
            EXPECT_EQ(lineCount(s.log), 1) << s.log.text();
            // The bound follows the bytes received and not the size claimed: the header claiming 4
            // GB is 24 bytes long, so its buffer may hold at most 1024.
            EXPECT_LE(s.reader.capacity(), c.bytes.size() + 1000);
        } else {
            CommandSide s;
            EXPECT_EQ(s.feed(c.bytes), !c.closesConnection);
            EXPECT_TRUE(s.parser.commands.empty());
            EXPECT_EQ(lineCount(s.log), 1) << s.log.text();
            EXPECT_LE(s.reader.capacity(), c.bytes.size() + 1000);
        }
    }

    // A zeroed text has its NUL at once and passes. Filling exactly the 100 text bytes leaves the
    // two numbers alone, so the missing NUL is the one thing wrong.
    std::array<std::uint8_t, FrameProgressInfo::kByteSize> text{};
    EXPECT_TRUE(checkCommandPayload(RES_FRAMEBEGINPROGRESS, text));
    std::fill_n(text.begin(), 100, 'p');
    EXPECT_FALSE(checkCommandPayload(RES_FRAMEBEGINPROGRESS, text)) << "a text without NUL";
    const auto region = payloadBytes(RegionOrder{{0, 0, 4, 4, 4, 4, 0}, 0x1000});
    EXPECT_FALSE(checkCommandPayload(CMD_RENDERREGION, region)) << "unknown channel bits";
    // Refused even when empty, since the code has no wire length at all; CMD_ENDSEQ passes because
    // empty is its proper length.
    EXPECT_FALSE(checkCommandPayload(CMD_CONNECT, {}));
    EXPECT_TRUE(checkCommandPayload(CMD_ENDSEQ, {}));
    auto answer = encodeDiscoveryAnswer("x");
    // Overwrites the whole name field, the NUL included.
    std::fill_n(answer.begin() + kComputerNameOffset, kComputerNameBytes, 'n');
    EXPECT_FALSE(recogniseDatagram(answer).problem.empty());
}

// A seeded run of mutations of the golden packets and streams through both readers: whatever
// is delivered passed every check, and no buffer grows past what was received.
TEST(HostileInput, SeededMutationsOfTheGoldenPackets) {
    std::vector<std::vector<std::uint8_t>> commands, results;
    for (int code : {CMD_CONTROL, CMD_SENDSCENE, CMD_BEGINSEQ, CMD_BEGINFRAME, CMD_RENDERREGION,
                     CMD_ENDSEQ, RES_CONNECTOK, RES_SENDSCENEOK, RES_BEGINSEQOK,
                     RES_RENDERREGIONOK, RES_FRAMEBEGINPROGRESS})
        commands.push_back(encodeCommandPacket(code, payloadFor(code)));
    results.push_back(smallRegion(0));
    results.push_back(smallRegion(3, 0x405));
    results.push_back(test::bytesOf(endMarker()));
    std::vector<std::vector<std::uint8_t>> datagrams = {
        test::bytesOf(encodeDiscoveryQuery()), test::bytesOf(encodeDiscoveryAnswer("srv")),
        test::bytesOf(encodeBootAnnouncement("srv"))};

    // A fixed seed gives the same mutations on every run, so a failure can be repeated.
    std::mt19937 rng(20261227);
    // Answers 0 for an empty range instead of dividing by zero; the result is an index only when n
    // is not 0.
    auto below = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    for (int i = 0; i < 100000; i++) {
        const int kind = int(rng() % 3);
        const auto& pool = kind == 0 ? commands : kind == 1 ? results : datagrams;
        std::vector<std::uint8_t> bytes = pool[below(pool.size())];
        // Half of the inputs are two items in a row, so that damage to the first also tests how
        // the reader goes on to the second.
        if (rng() % 2)
            bytes = concat({bytes, pool[below(pool.size())]});
        const int edits = 1 + int(rng() % 4);
        // A cut can leave nothing, and the edits index into the bytes, so the loop stops once they
        // are empty.
        for (int e = 0; e < edits && !bytes.empty(); e++) {
            switch (rng() % 5) {
            case 0: bytes[below(bytes.size())] ^= std::uint8_t(1u << (rng() % 8)); break;
            case 1: bytes[below(bytes.size())] = std::uint8_t(rng()); break;
            case 2: bytes.resize(below(bytes.size())); break;
            case 3: bytes.insert(bytes.begin() + long(below(bytes.size())), std::uint8_t(rng()));
                    break;
            // Offset 12 is the payload length of a command packet and offset 16 the size of a
            // result stream. In a result stream, offset 12 holds the channel bits, which the size
            // must agree with.
            default: {
                // A length or size word: the ones a reader sizes its buffer from.
                const size_t at = (rng() % 2 ? 12 : 16);
                // Earlier cuts may have left too few bytes for a whole word.
                if (at + 4 <= bytes.size())
                    for (int b = 0; b < 4; b++)
                        bytes[at + size_t(b)] = std::uint8_t(rng());
            }
            }
        }
        // Ranges from 0 to the full size, so either piece may be empty. The second piece is fed
        // even when the first was refused, which a corrupt reader has to bear.
        const size_t cut = below(bytes.size() + 1);
        if (kind == 0) {
            CommandSide s;
            s.feed(std::span(bytes).first(cut));
            s.feed(std::span(bytes).subspan(cut));
            ASSERT_LE(s.reader.capacity(), bytes.size() + 2000);
            // A delivered command must have exactly the length its code calls for. Its contents
            // may still be wrong after a mutation, so the answer of the content check is dropped:
            // the call only has to get through any bytes.
            for (const auto& c : s.parser.commands) {
                ASSERT_EQ(wirePayloadLength(c.code), c.payload.size());
                (void)checkCommandPayload(c.code, c.payload);
            }
        } else if (kind == 1) {
            ResultSide s;
            s.feed(std::span(bytes).first(cut));
            s.feed(std::span(bytes).subspan(cut));
            ASSERT_LE(s.reader.capacity(), bytes.size() + 2000);
            // A delivered stream must decode, the end marker too. The checksum is not asserted,
            // because a mismatch is delivered all the same.
            for (const auto& m : s.sink.messages) {
                RegionResultView v;
                ASSERT_TRUE(decodeRegionResult(m, v));
            }
        } else {
            // A datagram arrives whole or not at all, so the cut is not used here.
            Datagram d = recogniseDatagram(bytes);
            if (d.kind != DatagramKind::Unknown) {
                // A recognised name had its NUL inside the 20-byte field, so it has at most 19
                // characters.
                ASSERT_LT(d.computerName.size(), kComputerNameBytes);
            }
        }
    }
}

} // namespace
} // namespace netrender
