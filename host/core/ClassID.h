/*
 * Defines the two keys by which host classes are identified: a superclass number and a Class_ID
 * compared over both its words. Class_ID is a constexpr value type with equality, ordering and a
 * hash, so it can be a constant or a key in ordered and unordered containers.
 */
#pragma once
// Class identity of host objects: a Class_ID of two 32-bit words, and the superclass ids.

#include <cstdint>
#include <functional>

using ULONG = uint32_t;
using SClass_ID = uint32_t;

class Class_ID {
public:
    // A default id has all bits set in both words, so it differs from {0, 0}.
    constexpr Class_ID() : a_(0xFFFFFFFFu), b_(0xFFFFFFFFu) {}
    constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
    constexpr ULONG PartA() const { return a_; }
    constexpr ULONG PartB() const { return b_; }
    constexpr bool operator==(const Class_ID& c) const { return a_ == c.a_ && b_ == c.b_; }
    constexpr bool operator!=(const Class_ID& c) const { return !(*this == c); }
    // Orders by the first word and uses the second only to break ties: {1, 5} comes before {2, 0},
    // which comes before {2, 1}.
    constexpr bool operator<(const Class_ID& c) const {
        return a_ < c.a_ || (a_ == c.a_ && b_ < c.b_);
    }

private:
    ULONG a_, b_;
};

template <> struct std::hash<Class_ID> {
    size_t operator()(const Class_ID& c) const noexcept {
        // With a 64-bit size_t the words fill separate halves, so different ids give different
        // hashes; {2, 0} gives 0x200000000.
        return (size_t(c.PartA()) << 32) ^ size_t(c.PartB());
    }
};

// Separately built plug-ins carry these numbers in their binaries, so changing one would stop
// their classes from being found under it.
constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x0002;
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x0010;
constexpr SClass_ID CAMERA_CLASS_ID = 0x0020;
constexpr SClass_ID LIGHT_CLASS_ID = 0x0030;
constexpr SClass_ID SHAPE_CLASS_ID = 0x0040;
constexpr SClass_ID HELPER_CLASS_ID = 0x0050;
constexpr SClass_ID OSM_CLASS_ID = 0x0810;
constexpr SClass_ID WSM_CLASS_ID = 0x0820;
constexpr SClass_ID MATERIAL_CLASS_ID = 0x0C00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0x0C10;
constexpr SClass_ID UVGEN_CLASS_ID = 0x0C20;
constexpr SClass_ID RENDERER_CLASS_ID = 0x0F00;
constexpr SClass_ID UTILITY_CLASS_ID = 0x1020;
constexpr SClass_ID FILTER_KERNEL_CLASS_ID = 0x10A0;
constexpr SClass_ID SHADOW_TYPE_CLASS_ID = 0x10D0;
constexpr SClass_ID ATMOSPHERIC_CLASS_ID = 0x0D00;
constexpr SClass_ID RENDER_EFFECT_CLASS_ID = 0x0D10;
constexpr SClass_ID GUP_CLASS_ID = 0x1180;
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x0901;

// The host's standard material.
inline constexpr Class_ID DMTL_CLASS_ID{2, 0};
