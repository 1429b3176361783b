#pragma once
// A processor for the identification tests: a vendor, a signature, a cache descriptor and the
// highest leaf it answers; it records every leaf asked for.

#include <cstring>
#include <mutex>
#include <vector>

#include "plugin/stamp/ProcessorId.h"

class FakeCpuid final : public CpuidSource {
public:
    bool present = true;
    uint32_t highestLeaf = 2;
    char vendor[13] = "GenuineIntel";
    uint32_t signature = 0;
    uint8_t cacheDescriptor = 0;

    static uint32_t sig(int type, int family, int model, int stepping) {
        return uint32_t(type << 12 | family << 8 | model << 4 | stepping);
    }

    bool available() const override { return present; }
    CpuidRegisters query(uint32_t leaf) const override {
        asked.push_back(leaf);
        CpuidRegisters r;
        if (leaf == 0) {
            r.eax = highestLeaf;
            std::memcpy(&r.ebx, vendor, 4);
            std::memcpy(&r.edx, vendor + 4, 4);
            std::memcpy(&r.ecx, vendor + 8, 4);
        } else if (leaf == 1) {
            r.eax = signature;
        } else if (leaf == 2) {
            r.eax = 0x01;
            r.edx = 0xAAAAAA00u | cacheDescriptor;
        }
        return r;
    }
    mutable std::vector<uint32_t> asked;
};
