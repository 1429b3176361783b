#pragma once
// SequenceData: the record that starts a render sequence: everything the render core needs
// that stays fixed while the sequence runs: the scene, the view, the environment, the
// console, the map files to load, the renderer's settings (OrvoParams), the renderer and a
// copy of the host's render parameters. The renderer fills one on the host's thread and hands
// it to beginSequence; the core, the region dispatch and the distributed-rendering manager
// copy it by value (plain copy assignment: every word, the render parameters through their
// own copy rule). The caller owns the record; the host objects it points at belong to the
// host and must outlive the sequence. The file-name texts belong to the renderer's parameter
// blocks.
//
// Byte image (704 bytes, little-endian 32-bit words; pointer words travel as 0):
//   0 scene, 4 viewNode, 8 defaultLights, 12 numDefaultLights, 16 envMap, 20 giEnvMap,
//   24 reflEnvMap, 28 atmosphere, 32 renderEffect, 36 filterKernel, 40 console,
//   44 irradianceMapFile, 48 causticsMapFile, 52 globalPhotonMapFile, 56 params (504 bytes),
//   560 renderer, 564 rendParams (136 bytes, below), 700 inMtlEdit.
// The render parameters' 136 bytes: 0 the host record's table slot (0), 4 rendType, 8 width,
// 12 height, 16 devAspect, 20 fieldRender, 24 fieldOrder, 28 frameDur, 32 envMap, 36 atmos,
// 40 effect (host objects, 0), 44 force2Side, 48 rendHidden, 52 useDisplacement,
// 56 inMtlEdit, 60 mtlEditAA, 64 mtlEditTile (booleans as 0/1), 68..135 zero.

#include <array>
#include <cstdint>
#include <span>

#include "common/records/ByteImage.h"
#include "common/records/OrvoParams.h"
#include "host/render/RendParams.h"

class INode;
struct DefaultLight;
class Texmap;
class Atmospheric;
class Effect;
class FilterKernel;
class Console;
class Renderer;

struct SequenceData {
    static constexpr std::size_t kByteSize = 704;
    static constexpr std::size_t kRendParamsBytes = 136;

    INode* scene = nullptr;    // root node of the scene to render
    INode* viewNode = nullptr; // the camera that is rendered; null for a viewport render
    DefaultLight* defaultLights = nullptr; // used when the scene has no lights
    int numDefaultLights = 0;
    Texmap* envMap = nullptr;     // the host's environment map
    Texmap* giEnvMap = nullptr;   // environment seen by GI, after the renderer's override
    Texmap* reflEnvMap = nullptr; // seen by reflections and refractions, after the override
    Atmospheric* atmosphere = nullptr;
    Effect* renderEffect = nullptr;
    FilterKernel* filterKernel = nullptr; // null means no filter object
    Console* console = nullptr;           // the sequence's console; may be null
    const char* irradianceMapFile = nullptr;
    const char* causticsMapFile = nullptr;
    const char* globalPhotonMapFile = nullptr;
    OrvoParams params;
    Renderer* renderer = nullptr; // the renderer that filled the record
    RendParams rendParams;        // copy of the host's render parameters
    int inMtlEdit = 0;            // 1 for a material-editor render

    void encode(ByteImageWriter& out) const;
    std::array<std::uint8_t, kByteSize> encode() const;
    // Reads the first 704 bytes (a longer buffer, such as a command payload with more words
    // after the record, is fine). Pointers come back null: they belonged to the sender's
    // process. Refuses a short buffer and non-finite floats; on failure the record is left
    // as it was.
    static DecodeStatus decode(std::span<const std::uint8_t> bytes, SequenceData& out);
    static DecodeStatus decode(ByteImageReader& in, SequenceData& out);
};

// The render parameters' part of the image, for records that embed them.
void encodeRendParams(ByteImageWriter& out, const RendParams& rp);
DecodeStatus decodeRendParams(ByteImageReader& in, RendParams& rp);
