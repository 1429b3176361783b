/*
 * Pins the byte images of the render protocol: command packets, their payload records, region
 * result streams and discovery datagrams. Encoded bytes are compared with literal words, sizes and
 * offsets written out here, so a change to both an encoder and its decoder that still round-trips
 * is caught all the same. The decoders are then given the encoded image and slightly damaged
 * copies, which they must refuse. The sizes build on each other: a payload's length goes into the
 * packet header, and a region's rectangle and channel bits fix the length of its result stream.
 */
#include "netrender/wire/CommandPacket.h"
#include "netrender/wire/Discovery.h"
#include "netrender/wire/Payloads.h"
#include "netrender/wire/Protocol.h"
#include "netrender/wire/RegionResult.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/records/FrameData.h"
#include "common/records/SequenceData.h"
#include "tests/netrender/wire/WireTestSupport.h"

namespace netrender {
namespace {

using test::words;

TEST(CommandPacketImage, HeaderPayloadAndTrailer) {
    const std::vector<std::uint8_t> payload = {1, 2, 3};
    std::vector<std::uint8_t> p = encodeCommandPacket(CMD_SENDSCENE, payload);
    // The header is four words: magic, header size 16, code 53 and payload length 3. The payload
    // follows unpadded, then the four trailer bytes, 23 bytes in all.
    std::vector<std::uint8_t> expected = words({0x31415926, 16, 53, 3});
    expected.insert(expected.end(), {1, 2, 3, 'N', 'D', 'E', 'X'});
    EXPECT_EQ(p, expected);
    // An empty payload gives 16 + 4 = 20 bytes and the largest gives 16 + 1480 + 4 = 1500. One
    // byte more yields an empty vector instead of a packet, so callers have to check for that.
    EXPECT_EQ(encodeCommandPacket(CMD_ENDSEQ, {}).size(), 20u);
    EXPECT_EQ(encodeCommandPacket(1, std::vector<std::uint8_t>(1480)).size(), 1500u);
    EXPECT_TRUE(encodeCommandPacket(1, std::vector<std::uint8_t>(1481)).empty());

    CommandPacketView v;
    ASSERT_TRUE(decodeCommandPacket(p, v));
    EXPECT_EQ(v.code, 53);
    EXPECT_EQ(test::bytesOf(v.payload), payload);
}

TEST(PayloadImages, GoldenWords) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes, expected;
    };
    // The fifth and sixth words repeat what the corners say: 96 - 64 = 32 and 64 - 32 = 32. A
    // decoder refuses a rectangle where they disagree.
    RegionRect rect{64, 32, 96, 64, 32, 32, 5};
    FrameProgressInfo progress{"Building tree", 7, 9};
    // A 64-bit size travels low word first, so 0x123456789 becomes 0x23456789, 1, and the value
    // for no file is all ones. `ConnectInfo{8}` sets only its first word; 1, 5000 and 513 are the
    // defaults.
    const Case cases[] = {
        {"ControlArgs", test::bytesOf(payloadBytes(ControlArgs{CTRL_SETPRIORITY, 0x4000})),
         words({3, 0x4000})},
        {"SceneHeader", test::bytesOf(payloadBytes(SceneHeader{0x123456789LL})),
         words({0x23456789, 1})},
        {"SceneHeader without file", test::bytesOf(payloadBytes(SceneHeader{SceneHeader::kNoFile})),
         words({0xFFFFFFFF, 0xFFFFFFFF})},
        {"RegionOrder", test::bytesOf(payloadBytes(RegionOrder{rect, 0x3})),
         words({64, 32, 96, 64, 32, 32, 5, 3})},
        {"ConnectInfo", test::bytesOf(payloadBytes(ConnectInfo{8})), words({8, 1, 5000, 513})},
        {"StepAnswer", test::bytesOf(payloadBytes(StepAnswer{RES_BEGINFRAMEOK, 1234})),
         words({205, 1234})},
        {"RegionReport", test::bytesOf(payloadBytes(RegionReport{rect, RESULT_ABORTED})),
         words({64, 32, 96, 64, 32, 32, 5, 300})},
        {"ResultWord", test::bytesOf(payloadBytes(ResultWord{RESULT_NOTREADY})), words({302})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, c.expected);
    }

    auto p = progress.encode();
    // 100 bytes of text are followed by two words, at 100 and 104.
    ASSERT_EQ(p.size(), 108u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data())), "Building tree");
    // The text is 13 characters long, so its field must be zero from byte 13 on; leftover memory
    // would otherwise go out on the wire.
    for (size_t i = 13; i < 100; i++)
        EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(wordAt(p, 100), 7u);
    EXPECT_EQ(wordAt(p, 104), 9u);
}

TEST(PayloadImages, RecordsRoundTripAndRefuseWhatIsWrong) {
    // 0x7FF has all eleven known channel bits set, so the next bit up, 0x800, is the smallest
    // unknown one.
    RegionOrder order{{0, 0, 32, 32, 32, 32, 0}, 0x7FF};
    RegionOrder gotOrder;
    ASSERT_TRUE(decodePayload(payloadBytes(order), gotOrder, "RegionOrder"));
    EXPECT_EQ(gotOrder, order);
    auto unknownBits = payloadBytes(RegionOrder{order.rect, 0x800});
    EXPECT_FALSE(decodePayload(unknownBits, gotOrder, "RegionOrder"));
    // The width says 31 where the corners give 32 - 0 = 32.
    auto wrongRect = payloadBytes(RegionOrder{{0, 0, 32, 32, 31, 32, 0}, 1});
    EXPECT_FALSE(decodePayload(wrongRect, gotOrder, "RegionOrder"));
    EXPECT_EQ(gotOrder, order) << "a refused decode keeps the record";

    FrameProgressInfo info;
    // 400 characters are cut to 99, which leaves the last byte of the field for the NUL.
    FrameProgressInfo long400{std::string(400, 't'), 1, 2};
    ASSERT_TRUE(decodePayload(long400.encode(), info, "FrameProgressInfo"));
    EXPECT_EQ(info.text, std::string(99, 't'));
    // The size is right, but all 100 text bytes are filled, so reading the text as a C string
    // would run on into the numbers.
    std::array<std::uint8_t, 108> noNul{};
    std::memset(noNul.data(), 'x', 100);
    EXPECT_FALSE(decodePayload(noNul, info, "FrameProgressInfo"));

    ConnectInfo c;
    auto connect = payloadBytes(ConnectInfo{4});
    ASSERT_TRUE(decodePayload(connect, c, "ConnectInfo"));
    EXPECT_TRUE(c.isCompatible());
    // A different third or fourth word makes the two sides incompatible; the record can still be
    // built and asked.
    EXPECT_FALSE((ConnectInfo{4, 1, 6000, 513}).isCompatible());
    EXPECT_FALSE((ConnectInfo{4, 1, 5000, 1513}).isCompatible());
    // One byte short of the 16 is refused.
    EXPECT_FALSE(decodePayload(std::span(connect).first(15), c, "ConnectInfo"));
}

TEST(PayloadImages, SequenceAndFramePayloads) {
    SequenceData sd;
    auto seq = BeginSequencePayload::encode(sd, 0x4000);
    // The sequence record takes 704 bytes and the priority word follows it at offset 704.
    ASSERT_EQ(seq.size(), 708u);
    EXPECT_EQ(wordAt(seq, 704), 0x4000u);
    auto sdImage = sd.encode();
    EXPECT_TRUE(std::equal(sdImage.begin(), sdImage.end(), seq.begin()));
    std::uint32_t priority = 0;
    ASSERT_TRUE(BeginSequencePayload::decodePriority(seq, priority));
    EXPECT_EQ(priority, 0x4000u);
    EXPECT_FALSE(BeginSequencePayload::decodePriority(std::span(seq).first(707), priority));

    FrameData fd;
    fd.imageWidth = 640;
    fd.imageHeight = 480;
    auto frame = fd.encode();
    ASSERT_EQ(frame.size(), 448u);
    EXPECT_EQ(wordAt(frame, 280), 0u) << "the interface list travels as 0";
    EXPECT_EQ(intAt(frame, 236), 640);
    // The lengths the receiving side expects must equal what the encoders above produce, or good
    // packets would be refused.
    EXPECT_EQ(wirePayloadLength(CMD_BEGINFRAME), 448u);
    EXPECT_EQ(wirePayloadLength(CMD_BEGINSEQ), 708u);
}

TEST(RegionResultImage, HeaderStreamChecksumAndEndMarker) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    // The checksum adds up each byte after XOR with 0xA0: 'a', 'b' and 'c' become 193, 194 and
    // 195, together 582.
    EXPECT_EQ(resultChecksum(abc), 582u);
    EXPECT_EQ(resultChecksum({}), 0u);
    // Whole words, tails, and runs of 0x5F (0xFF once flipped) long enough to fill a lane.
    for (std::size_t size : {7u, 8u, 9u, 1023u, 1024u, 1031u, 70001u}) {
        // After the XOR, 0x5F counts 255, the most a byte can add, 0xA0 counts 0 and 0 counts 160.
        for (std::uint8_t fill : {std::uint8_t(0x5F), std::uint8_t(0xA0), std::uint8_t(0)}) {
            std::vector<std::uint8_t> bytes(size, fill);
            // Every 13th byte is changed so that the data is not one uniform run.
            for (std::size_t i = 0; i < size; i += 13)
                bytes[i] = std::uint8_t(i * 7);
            // The plain byte-by-byte sum is the reference that the function must match at each
            // size.
            std::uint32_t expected = 0;
            for (std::uint8_t b : bytes)
                expected += std::uint32_t(b ^ 0xA0u);
            EXPECT_EQ(resultChecksum(bytes), expected) << size << " bytes of " << int(fill);
        }
    }

    // Six words, 24 bytes. The end marker has the same layout with type 11 and zeros after it, so
    // a reader can take 24 bytes before it knows which one it has.
    RegionResultHeader h{kResultMagic, RW_RENDERREGION, 4, 3, 24604, 77};
    EXPECT_EQ(test::bytesOf(h.encode()), words({0x22660099, 10, 4, 3, 24604, 77}));
    EXPECT_EQ(test::bytesOf(endMarker()), words({0x22660099, 11, 0, 0, 0, 0}));

    RegionRect rect{32, 0, 64, 32, 32, 32, 0};
    // Two channels of 12 bytes for each of 32 x 32 pixels make 24576 bytes. The rectangle adds 28,
    // giving the 24604 of the size word, and the header 24, giving 24628.
    std::vector<std::uint8_t> pixels(2 * 12 * 1024);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = std::uint8_t(i * 7);
    std::vector<std::uint8_t> stream = encodeRegionResult(4, 0x3, rect, pixels);
    ASSERT_EQ(stream.size(), 24628u);
    EXPECT_EQ(wordAt(stream, 16), 24604u);
    // The checksum covers all that follows the header, the rectangle included, and not the header
    // itself.
    EXPECT_EQ(wordAt(stream, 20),
              resultChecksum(std::span(stream).subspan(RegionResultHeader::kByteSize)));
    EXPECT_EQ(intAt(stream, 24), 32);
    EXPECT_EQ(regionPayloadSize(32, 32, 0x3), 24604u);
    // All eleven channels take 96 bytes a pixel, not 11 x 12 = 132: channels differ in width, so a
    // size cannot be had by counting bits.
    EXPECT_EQ(regionPayloadSize(10, 10, 0x7FF), 28u + 96u * 100u);

    RegionResultView v;
    ASSERT_TRUE(decodeRegionResult(stream, v));
    EXPECT_EQ(v.rect, rect);
    EXPECT_TRUE(v.checksumMatches);
    EXPECT_EQ(test::bytesOf(v.channelData), pixels);
    // Pixel data that does not have the length the rectangle and channels call for gives an empty
    // stream.
    EXPECT_TRUE(encodeRegionResult(0, 0x3, rect, std::span(pixels).first(100)).empty());
}

TEST(DiscoveryImage, DatagramsAndRecognition) {
    auto q = encodeDiscoveryQuery();
    // 29 characters and their NUL.
    ASSERT_EQ(q.size(), 30u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data())),
              "HELLO?ANY ORVO RENDERS THERE?");
    EXPECT_EQ(q[29], 0);

    auto a = encodeDiscoveryAnswer("render-07");
    // The computer name has a field of 20 bytes at offset 69, so the datagram is 89 bytes whatever
    // the name; the 22-character greeting is followed by zeros up to the name.
    ASSERT_EQ(a.size(), 89u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data())), "YES! ORVO SERVER HERE!");
    for (size_t i = 22; i < 69; i++)
        EXPECT_EQ(a[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 69)), "render-07");
    EXPECT_EQ(a[88], 0);

    // A name of 30 characters is cut to 19 so that its NUL still fits in the field.
    auto b = encodeBootAnnouncement(std::string(30, 'n'));
    ASSERT_EQ(b.size(), 89u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())),
              "HELLO? ORVO SERVER JUST BOOTED!");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 69)), std::string(19, 'n'));

    EXPECT_EQ(recogniseDatagram(q).kind, DatagramKind::Query);
    Datagram got = recogniseDatagram(a);
    EXPECT_EQ(got.kind, DatagramKind::Answer);
    EXPECT_EQ(got.computerName, "render-07");
    EXPECT_EQ(recogniseDatagram(b).kind, DatagramKind::BootAnnouncement);
    // The first 9 bytes of the query are not enough: a match on the beginning alone does not
    // count.
    const char prefix[] = "HELLO?ANY";
    EXPECT_EQ(recogniseDatagram(std::span(reinterpret_cast<const std::uint8_t*>(prefix), 9)).kind,
              DatagramKind::Unknown);
    // An answer one byte short is not recognised, even though its greeting is intact.
    EXPECT_EQ(recogniseDatagram(std::span(a).first(88)).kind, DatagramKind::Unknown);
    // With the 20 name bytes all filled there is no end to the name, so the datagram is refused
    // and `problem` says why.
    auto noNul = a;
    std::memset(noNul.data() + 69, 'z', 20);
    got = recogniseDatagram(noNul);
    EXPECT_EQ(got.kind, DatagramKind::Unknown);
    EXPECT_NE(got.problem.find("without NUL"), std::string::npos);
}

TEST(CodeText, EveryCodeHasItsNameAndOthersAreUnknown) {
    const std::pair<int, const char*> codes[] = {
        {50, "CMD_CONNECT"},          {51, "CMD_CONTROL"},
        {53, "CMD_SENDSCENE"},        {100, "CMD_BEGINSEQ"},
        {101, "CMD_BEGINFRAME"},      {102, "CMD_RENDERREGION"},
        {103, "CMD_GETRENDERRESULT"}, {104, "CMD_ENDFRAME"},
        {105, "CMD_ENDSEQ"},          {200, "RES_CONNECTOK"},
        {201, "RES_SENDSCENEOK"},     {202, "RES_DONESENDSCENEOK"},
        {203, "RES_QUERYSERVEROK"},   {204, "RES_BEGINSEQOK"},
        {205, "RES_BEGINFRAMEOK"},    {206, "RES_RENDERREGIONOK"},
        {207, "RES_ENDFRAMEOK"},      {208, "RES_ENDSEQOK"},
        {209, "RES_REFRESHIMAGE"},    {303, "RES_PING"},
        {304, "RES_FRAMEBEGINPROGRESS"},
    };
    for (auto [code, name] : codes)
        EXPECT_EQ(GetCodeText(code), "GetCodeText::CODE(" + std::to_string(code) + "), " + name);
    // 300 is a result word, as in the aborted `RegionReport` above, and not a command code, so it
    // has no name here.
    for (int code : {0, 52, 300, 301, -1})
        EXPECT_EQ(GetCodeText(code),
                  "GetCodeText::CODE(" + std::to_string(code) + "), <UNKNOWN>");
    // The code has a name in the table above but no wire length, which is how a receiver can tell
    // that it must not arrive.
    EXPECT_FALSE(wirePayloadLength(CMD_CONNECT)) << "never on the wire";
}

} // namespace
} // namespace netrender
