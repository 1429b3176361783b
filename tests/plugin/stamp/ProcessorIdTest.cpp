/*
 * Checks the text that processorText builds from a vendor, a signature, a cache descriptor and a
 * processor count. FakeCpuid plays the processor and logs each leaf it is asked for, which lets
 * the tests check the queries as well as the text. The text is put together as vendor, slash,
 * count prefix, model name and, where known, the cache size. The last test asks the real processor
 * and can only check the vendor prefix.
 */
#include "plugin/stamp/ProcessorId.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/plugin/stamp/FakeCpuid.h"

namespace {

// One processor and the full text expected for it; the name only labels a failure.
struct CpuCase {
    const char* name;
    const char* vendor;
    uint32_t signature;
    uint8_t cache;
    int processors;
    const char* expected;
};

} // namespace

TEST(ProcessorId, NamesProcessorsByVendorSignatureCacheAndCount) {
    // The hexadecimal labels are the signature without its stepping: type 1, family 5, model 4
    // packs to 0x1540, hence 0x154. Counts of 2, 4 and 8 give Dual, Quad and Octa, while 1 and 3
    // add nothing. Descriptors 0x40 and 0x00 both leave the size out, yet can select different
    // names: for 0x65 they give Celeron(M5) and P2(M5).
    const CpuCase cases[] = {
        {"P3 on two", "GenuineIntel", FakeCpuid::sig(0, 6, 7, 3), 0x43, 2, "INTEL/DualP3(M7)/512KB"},
        {"P4 unknown cache", "GenuineIntel", FakeCpuid::sig(0, 15, 2, 0), 0x00, 1, "INTEL/P4"},
        {"Xeon large cache", "GenuineIntel", FakeCpuid::sig(0, 15, 1, 0), 0x84, 4,
         "INTEL/QuadIntelXeon/1024KB"},
        {"P4 model 3 no L2", "GenuineIntel", FakeCpuid::sig(0, 15, 3, 0), 0x40, 8, "INTEL/OctaP4"},
        {"family 15 model 4", "GenuineIntel", FakeCpuid::sig(0, 15, 4, 1), 0x00, 1,
         "INTEL/Model:4,Family:15,Stepping:1,Cache:0"},
        {"AMD model 4", "AuthenticAMD", FakeCpuid::sig(0, 6, 4, 2), 0x00, 1, "AMD/Model:4"},
        {"Duron", "AuthenticAMD", FakeCpuid::sig(0, 6, 3, 0), 0x00, 2, "AMD/DualDuron"},
        {"Athlon", "AuthenticAMD", FakeCpuid::sig(0, 6, 6, 0), 0x00, 1, "AMD/Athlon"},
        {"three processors", "GenuineIntel", FakeCpuid::sig(0, 5, 2, 0), 0x00, 3, "INTEL/Pentium"},
        {"other vendor", "CyrixInstead", FakeCpuid::sig(0, 6, 7, 0), 0x43, 2, "UNKNOWN/Dual"},
        // Key 0x65 by cache class.
        {"0x65 no L2", "GenuineIntel", FakeCpuid::sig(0, 6, 5, 0), 0x40, 1, "INTEL/Celeron(M5)"},
        {"0x65 unknown", "GenuineIntel", FakeCpuid::sig(0, 6, 5, 0), 0x00, 1, "INTEL/P2(M5)"},
        {"0x65 1 MB", "GenuineIntel", FakeCpuid::sig(0, 6, 5, 0), 0x44, 1,
         "INTEL/P2Xeon(M5)/1024KB"},
        {"0x65 256 KB", "GenuineIntel", FakeCpuid::sig(0, 6, 5, 0), 0x82, 1, "INTEL/P2(M5)/256KB"},
        // The rest of the name table.
        {"0x54", "GenuineIntel", FakeCpuid::sig(0, 5, 4, 0), 0x00, 1, "INTEL/Pentium MMX"},
        {"0x154", "GenuineIntel", FakeCpuid::sig(1, 5, 4, 0), 0x00, 1,
         "INTEL/Pentium OverDrive MMX"},
        {"0x61", "GenuineIntel", FakeCpuid::sig(0, 6, 1, 0), 0x00, 1, "INTEL/PPro"},
        {"0x63", "GenuineIntel", FakeCpuid::sig(0, 6, 3, 0), 0x00, 1, "INTEL/P2(M3)"},
        {"0x66", "GenuineIntel", FakeCpuid::sig(0, 6, 6, 0), 0x41, 1, "INTEL/Celeron-M6/128KB"},
        {"0x67 no L2", "GenuineIntel", FakeCpuid::sig(0, 6, 7, 0), 0x40, 1,
         "INTEL/P3(M7),P3Xeon(M7)"},
        {"0x67 2 MB", "GenuineIntel", FakeCpuid::sig(0, 6, 7, 0), 0x45, 1,
         "INTEL/P3Xeon(M7)/2048KB"},
        {"0x68 no L2", "GenuineIntel", FakeCpuid::sig(0, 6, 8, 0), 0x40, 1, "INTEL/Celeron(M8)"},
        {"0x68 512", "GenuineIntel", FakeCpuid::sig(0, 6, 8, 0), 0x7B, 1, "INTEL/P3(M8)/512KB"},
        {"0x68 4 MB", "GenuineIntel", FakeCpuid::sig(0, 6, 8, 0), 0x29, 1,
         "INTEL/P3Xeon(M8)/4096KB"},
        {"0x6A", "GenuineIntel", FakeCpuid::sig(0, 6, 10, 0), 0x00, 1, "INTEL/P3Xeon(MA)"},
        {"0x6B", "GenuineIntel", FakeCpuid::sig(0, 6, 11, 0), 0x00, 1, "INTEL/P3Xeon(MB)"},
        {"0x163", "GenuineIntel", FakeCpuid::sig(1, 6, 3, 0), 0x00, 1, "INTEL/P2/OverDrive"},
    };
    for (const CpuCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCpuid cpu;
        // Copies the 12 vendor characters and leaves the terminator in the 13th place alone. The
        // fake is new for each row, so nothing carries over.
        std::memcpy(cpu.vendor, c.vendor, 12);
        cpu.signature = c.signature;
        cpu.cacheDescriptor = c.cache;
        EXPECT_EQ(processorText(cpu, c.processors), c.expected);
    }
}

TEST(ProcessorId, NoIdentificationInstructionGivesNothing) {
    FakeCpuid cpu;
    cpu.present = false;
    EXPECT_EQ(processorText(cpu, 2), "");
    // Without the instruction even leaf 0 must not be requested, so the log has to stay empty.
    EXPECT_TRUE(cpu.asked.empty());
}

TEST(ProcessorId, NoLeafAboveTheHighestOneIsRead) {
    FakeCpuid cpu;
    cpu.signature = FakeCpuid::sig(0, 6, 7, 0);
    cpu.cacheDescriptor = 0x43;
    cpu.highestLeaf = 1; // no cache descriptors: the size is unknown
    EXPECT_EQ(processorText(cpu, 1), "INTEL/P3(M7)");
    EXPECT_EQ(std::count(cpu.asked.begin(), cpu.asked.end(), 2u), 0);
    cpu.highestLeaf = 0;
    // Forgets the queries of the first half, which included leaf 1, so that the final check sees
    // only those made with highest leaf 0.
    cpu.asked.clear();
    // The signature is still set in the fake, but leaf 1 may not be read, so every number is 0.
    // The vendor comes from leaf 0 and is still known.
    EXPECT_EQ(processorText(cpu, 1), "INTEL/Model:0,Family:0,Stepping:0,Cache:0");
    EXPECT_TRUE(std::all_of(cpu.asked.begin(), cpu.asked.end(), [](uint32_t l) { return l == 0; }));
}

TEST(ProcessorId, DetailTextCarriesTheSignatureAndTheCacheSize) {
    FakeCpuid cpu;
    cpu.cacheDescriptor = 0x7A;
    std::string detail, name;
    // The second to fourth arguments are stepping, model and family, as the detail text shows. The
    // fake's own signature stays 0: the name follows from the arguments, and the fake supplies
    // just the cache descriptor, here 256 KB.
    EXPECT_EQ(identifyIntelProcessor(0, 9, 7, 6, cpu, detail, name), 0);
    EXPECT_EQ(detail, "Model:7,Family:6,Stepping:9,Cache:256");
    EXPECT_EQ(name, "P3(M7)/256KB");
}

TEST(ProcessorId, TheMachinesOwnProcessorNamesItsVendor) {
    const HardwareCpuid cpu;
    if (!cpu.available())
        GTEST_SKIP() << "no identification instruction";
    const std::string text = processorText(cpu, 1);
    // rfind with position 0 can match only at the start, so each comparison is a prefix test.
    EXPECT_TRUE(text.rfind("INTEL/", 0) == 0 || text.rfind("AMD/", 0) == 0 ||
                text.rfind("UNKNOWN/", 0) == 0)
        << text;
}
