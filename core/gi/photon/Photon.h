#pragma once
// Photon: what photon tracing leaves on a surface, 14 32-bit words, the same in the photon
// maps and in their files (".ovpmap"):
//   words 0-2   position    world-space point where the photon was stored
//   words 3-5   normal      unit shading normal there
//   word  6     radiusSq    0 when stored; the prefilter's squared gathering radius
//   words 7-9   power       RGB power; after the prefilter, the irradiance estimate there
//   word  10    levelFlags  bits 0-30 the ray level of the store, bit 31 kDirect
//   words 11-13 direction   unit direction of travel on arrival
// The byte image is the 14 words in this order, little-endian.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "common/records/ByteImage.h"

struct Photon {
    static constexpr std::uint32_t kDirect = 0x80000000u;
    static constexpr std::size_t kWords = 14;
    static constexpr std::size_t kByteSize = kWords * 4;

    float position[3];
    float normal[3];
    float radiusSq;
    float power[3];
    std::uint32_t levelFlags;
    float direction[3];

    void encode(ByteImageWriter& out) const;
    static DecodeStatus decode(ByteImageReader& in, Photon& out);
    static DecodeStatus decode(std::span<const std::uint8_t> bytes, Photon& out);
    std::array<std::uint8_t, kByteSize> encode() const { return encodeRecord(*this); }

    // Every float word is finite.
    bool isFinite() const;
};

static_assert(sizeof(Photon) == Photon::kByteSize, "a photon is 14 words without padding");
