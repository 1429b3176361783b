#pragma once
// Naming the processor for the frame stamp's "cpu" keyword, from the processor's
// identification instruction (leaf 0 the vendor, leaf 1 the signature, leaf 2 the cache
// descriptors) and the machine's processor count.
//
// The text is "%s/%s%s" of the vendor word ("INTEL", "AMD", "UNKNOWN"), the count word
// ("Dual", "Quad", "Octa" for 2, 4, 8 processors, else nothing) and the processor name, for
// example "INTEL/DualP3(M7)/512KB". The instruction is reached through a register source, so
// that tests give any processor; no leaf above the highest one leaf 0 reports is read (its
// registers read as zero).

#include <cstdint>
#include <string>

struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class CpuidSource {
public:
    virtual ~CpuidSource() = default;
    // Whether the processor has the identification instruction.
    virtual bool available() const = 0;
    virtual CpuidRegisters query(uint32_t leaf) const = 0;
};

// The processor this program runs on.
class HardwareCpuid final : public CpuidSource {
public:
    bool available() const override;
    CpuidRegisters query(uint32_t leaf) const override;
};

// The second-level cache size in KB of a leaf-2 descriptor byte (Intel's published values);
// -1 for a byte that names no cache size.
int cacheSizeKB(uint8_t descriptor);

// Fills the detail text ("Model:7,Family:6,Stepping:3,Cache:512") and the processor name of
// an Intel processor from its signature fields and its leaf-2 cache descriptor; answers 0.
int identifyIntelProcessor(int type, int stepping, int model, int family,
                           const CpuidSource& cpu, std::string& detail, std::string& name);

// The "cpu" text; empty when the processor cannot identify itself.
std::string processorText(const CpuidSource& cpu, int processorCount);
