/*
 * Builds the processor text of the frame stamp from raw identification registers. processorText
 * takes the vendor from leaf 0 and the signature from leaf 1, and for an Intel processor passes
 * the signature's fields to identifyIntelProcessor, which adds the cache size from leaf 2 and
 * looks the name up in a fixed table. Nothing is kept between calls, so the answer depends only on
 * the register source and the processor count.
 */
#include "plugin/stamp/ProcessorId.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// The registers of `leaf`, or zeros when leaf 0 says the processor has no such leaf.
CpuidRegisters readLeaf(const CpuidSource& cpu, uint32_t leaf) {
    // A processor asked for a leaf beyond its highest can answer with another leaf's data, so such
    // a leaf is not queried. The zeros given instead make cacheSizeKB answer -1, an unknown cache.
    const uint32_t highest = cpu.query(0).eax;
    return leaf <= highest ? cpu.query(leaf) : CpuidRegisters{};
}

std::string format(const char* f, int v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Names of the processor by key (type * 256 + family * 16 + model) and cache class (1 no
// second-level cache, 2 a small or unknown one, 3 1 MB or more).
const char* intelName(int key, int cacheClass) {
    struct Entry {
        int key;
        const char* byClass[3]; // class 1, 2, 3; null where all classes share the first
    };
    static const Entry kNames[] = {
        {0x52, {"Pentium", nullptr, nullptr}},
        {0x54, {"Pentium MMX", nullptr, nullptr}},
        {0x154, {"Pentium OverDrive MMX", nullptr, nullptr}},
        {0x61, {"PPro", nullptr, nullptr}},
        {0x63, {"P2(M3)", nullptr, nullptr}},
        {0x65, {"Celeron(M5)", "P2(M5)", "P2Xeon(M5)"}},
        {0x66, {"Celeron-M6", nullptr, nullptr}},
        {0x67, {"P3(M7),P3Xeon(M7)", "P3(M7)", "P3Xeon(M7)"}},
        {0x68, {"Celeron(M8)", "P3(M8)", "P3Xeon(M8)"}},
        {0x6A, {"P3Xeon(MA)", nullptr, nullptr}},
        {0x6B, {"P3Xeon(MB)", nullptr, nullptr}},
        {0x163, {"P2/OverDrive", nullptr, nullptr}},
    };
    for (const Entry& e : kNames)
        if (e.key == key) {
            // cacheClass must be 1 to 3, since it indexes the array directly. Key 0x65 with class
            // 3 gives "P2Xeon(M5)"; key 0x66 with class 3 finds null and falls back to
            // "Celeron-M6".
            const char* byClass = e.byClass[cacheClass - 1];
            return byClass ? byClass : e.byClass[0];
        }
    return nullptr;
}

} // namespace

bool HardwareCpuid::available() const {
#if defined(__x86_64__)
    return true; // every x86-64 processor has the instruction
#elif defined(__i386__)
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

CpuidRegisters HardwareCpuid::query(uint32_t leaf) const {
    CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
#endif
    return r;
}

int cacheSizeKB(uint8_t d) {
    switch (d) {
    case 0x40:
        // A known absence of the cache, kept apart from the -1 of an unknown byte because the two
        // select different name classes.
        return 0;
    case 0x41: case 0x79:
        return 128;
    case 0x42: case 0x7A: case 0x82:
        return 256;
    case 0x22: case 0x43: case 0x7B: case 0x83:
        return 512;
    case 0x23: case 0x44: case 0x7C: case 0x84:
        return 1024;
    case 0x25: case 0x45: case 0x85:
        return 2048;
    case 0x29:
        return 4096;
    default:
        return -1;
    }
}

int identifyIntelProcessor(int type, int stepping, int model, int family,
                           const CpuidSource& cpu, std::string& detail, std::string& name) {
    std::string text = format("Model:%i", model) + format(",Family:%i", family) +
                       format(",Stepping:%i", stepping);
    const int size = cacheSizeKB(uint8_t(readLeaf(cpu, 2).edx & 0xFF));
    text += format(",Cache:%i", size < 0 ? 0 : size);
    detail = text;

    // An unknown size (-1) falls in class 2, not class 1, although the detail text prints 0 for
    // both.
    const int cacheClass = size == 0 ? 1 : size >= 1024 ? 3 : 2;
    const int key = type * 256 + family * 16 + model;
    const char* known = intelName(key, cacheClass);
    name = known ? known : text;
    // Clearing the low two bits matches type 0, family 15, models 0 to 3 (keys 0xF0 to 0xF3),
    // which the table does not hold.
    if ((key & ~3) == 0xF0)
        name = cacheClass == 3 ? "IntelXeon" : "P4";
    if (size > 0)
        name += format("/%iKB", size);
    return 0;
}

std::string processorText(const CpuidSource& cpu, int processorCount) {
    if (!cpu.available())
        return {};
    const CpuidRegisters leaf0 = cpu.query(0);
    // The vendor's twelve letters lie in EBX, EDX, ECX, in that order; the thirteenth byte stays
    // zero and ends the string for strcmp.
    char vendor[13] = {};
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;
    const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0;

    std::string name;
    if (intel || amd) {
        // Signature 0x673 splits into stepping 3, model 7, family 6 and type 0, hence key 0x67;
        // with cache byte 0x43 the name becomes "P3(M7)/512KB".
        const uint32_t sig = readLeaf(cpu, 1).eax;
        const int stepping = int(sig & 0xF), model = int((sig >> 4) & 0xF);
        const int family = int((sig >> 8) & 0xF), type = int((sig >> 12) & 0xF);
        if (intel) {
            std::string detail;
            identifyIntelProcessor(type, stepping, model, family, cpu, detail, name);
        } else {
            name = model == 3 ? "Duron" : model == 6 ? "Athlon" : format("Model:%i", model);
        }
    }
    const char* count = processorCount == 2   ? "Dual"
                        : processorCount == 4 ? "Quad"
                        : processorCount == 8 ? "Octa"
                                              : "";
    return std::string(intel ? "INTEL" : amd ? "AMD" : "UNKNOWN") + "/" + count + name;
}
