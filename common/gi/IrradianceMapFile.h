#pragma once
// The irradiance map file: a flat sequence of little-endian 32-bit words, an int32 version, an
// int32 record count and the records, with no padding, checksum or trailer. The writer always
// writes version 0x00060000, whose 148-byte record is an IrradianceSample word for word; the
// reader also takes the five older versions and converts their records:
//
//   version     record   words taken (the rest of the record is skipped)
//   0x00010000  56 B     0-9 position, normal, radiusSq, irradiance; 10-12 direction; 13 pass
//   0x00020000  92 B     as 0x00010000, then 14-22 gradient
//   0x00030000  96 B     as 0x00020000 (word 23 skipped)
//   0x00040000  100 B    as 0x00020000 (words 23-24 skipped)
//   0x00050000  112 B    0-9 as above; 13-15 direction; 16 pass; 17-25 gradient (10-12 and
//                        26-27 skipped)
//
// An old record leaves irradiance2 and gradient2 zero, level 0 and the hit distance 1e18, and
// version 0x00010000 the gradient zero as well.
//
// Reading is defensive: the 8-byte header is read whole before anything changes, so a short
// file or another version leaves the map as it was; a known version replaces the samples by
// the complete records the file holds, never more than the count and never more than are
// there, and drops records with a non-finite word. The report says how many were read of how
// many were declared.

#include <cstdint>
#include <span>
#include <string>

#include "common/gi/MapFile.h"

class IrradianceMap;

constexpr std::int32_t kIrradianceMapFileVersion = 0x00060000;
constexpr std::size_t kIrradianceMapHeaderBytes = 8;

// Record size in bytes of a file version; 0 for a version the reader does not know.
std::size_t irradianceMapRecordBytes(std::int32_t version);

// What a load did.
struct IrradianceMapLoadReport {
    bool opened = false;     // the file could be opened for reading
    bool recognised = false; // header complete and of a known version: the map was replaced
    std::int32_t version = 0;
    std::int32_t declared = 0; // the header's count (0 for a negative one)
    std::int32_t loaded = 0;   // samples now in the map
    std::int32_t nonFinite = 0;
    std::int32_t missing = 0; // records the count announced that the file did not hold

    // Whether a warning is due: records were dropped or missing.
    bool incomplete() const { return recognised && (nonFinite > 0 || missing > 0); }
};

// The whole file image of the map's samples in hand-out order.
std::string encodeIrradianceMapFile(const IrradianceMap& map);

// Where a map file's bytes come from (common/gi/MapFile.h).
using IrradianceMapFileSource = MapFileSource;

// Replaces the map's samples by the file's (see above) and organises it for rendering.
IrradianceMapLoadReport loadIrradianceMapFile(IrradianceMapFileSource& in, IrradianceMap& map);
IrradianceMapLoadReport loadIrradianceMapFile(std::span<const std::uint8_t> bytes,
                                              IrradianceMap& map);
