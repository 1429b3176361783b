#pragma once
// FrameData: the record that starts one frame, or one field of a frame, inside a render
// sequence: time and motion-blur interval, the camera transforms and projection, clipping,
// depth of field, the frame's colours, the region window, image and bitmap sizes, the field
// data, the output bitmap, a copy of the host's view parameters, and the camera and
// colour-mapping values. The renderer fills one per frame or field and hands it to beginFrame;
// the core and the distributed-rendering manager copy it by value (plain copy assignment; the
// view parameters' interface list is duplicated by their own copy rule). The caller owns the
// record; the output bitmap belongs to the host.
//
// Byte image (448 bytes, little-endian 32-bit words; pointer words travel as 0). A matrix is
// 52 bytes: its four rows of three floats, then its flags word.
//   0 time, 4 mbStart, 8 mbEnd, 12 worldToCamera, 64 cameraToWorld, 116 fov, 120 nearRange,
//   124 farRange, 128 dofFocus, 132 dofAperture, 136 ambient, 148 background,
//   160 globalLight, 172 giEnvColor, 184 reflEnvColor, 196 manualClip, 200 hither, 204 yon,
//   208 ortho, 212 orthoScale, 216 orthoViewport, 220 windowX, 224 windowWidth, 228 windowY,
//   232 windowHeight, 236 imageWidth, 240 imageHeight, 244 bitmapWidth, 248 bitmapHeight,
//   252 pixelAspect, 256 fieldMask, 260 fieldOrder, 264 firstField, 268 outputBitmap,
//   272 frameComplete, 276 viewParams (144 bytes: 276 table slot, 280 interface list slot,
//   284 prevAffineTM, 336 affineTM, 388 projType, 392 hither, 396 yon, 400 distance,
//   404 zoom, 408 fov, 412 nearRange, 416 farRange), 420 cylHeight, 424 fishAuto,
//   428 fishDist, 432 fishCurve, 436 darkMult, 440 brightMult, 444 screenRayHook.
// The view parameters' interfaces stay in the sending process: a decoded record has none.

#include <array>
#include <cstdint>
#include <span>

#include "common/records/ByteImage.h"
#include "host/core/Color.h"
#include "host/core/Matrix3.h"
#include "host/core/Time.h"
#include "host/render/RendParams.h"

class Bitmap;
class RayContext;
struct SampleResult;

// A stand-in for the whole camera-ray path of one image sample: when a frame carries one, every
// image sample is answered by it instead of the camera, the scene and the shading. Tests and
// tools use it to drive the image samplers with a synthetic image. Called from every region
// thread at once, so an implementation must be safe for concurrent calls.
class ScreenRayHook {
public:
    // Fills `out` for the sample at image position (x, y) in bitmap pixels, traced in `rc`
    // (the region's context, prepared by the image sampler).
    virtual void traceScreenRay(float x, float y, RayContext& rc, SampleResult& out) = 0;

protected:
    ~ScreenRayHook() = default;
};

struct FrameData {
    static constexpr std::size_t kByteSize = 448;
    static constexpr std::size_t kViewParamsBytes = 144;
    // Largest image or bitmap width or height a decoded record may claim.
    static constexpr int kMaxImageExtent = 1 << 16;

    TimeValue time = 0;    // the frame's (or field's) time
    TimeValue mbStart = 0; // motion-blur interval
    TimeValue mbEnd = 0;
    Matrix3 worldToCamera;
    Matrix3 cameraToWorld; // the inverse of worldToCamera
    float fov = 0;         // horizontal field of view, radians
    float nearRange = 0, farRange = 0;
    float dofFocus = 0;    // focus distance
    float dofAperture = 0; // lens radius
    Color ambient;
    Color background;
    Color globalLight;
    Color giEnvColor;   // environment colour seen by GI
    Color reflEnvColor; // seen by reflections and refractions
    int manualClip = 0; // 1 when the camera's clipping planes are on
    float hither = 0, yon = 0;
    int ortho = 0;         // 1 for an orthographic projection
    float orthoScale = 0;  // size factor of an orthographic viewport projection
    int orthoViewport = 0; // 1 when the orthographic projection comes from a viewport
    float windowX = 0, windowWidth = 0, windowY = 0, windowHeight = 0; // pixels
    int imageWidth = 0, imageHeight = 0;   // output size (of the field, for a field)
    int bitmapWidth = 0, bitmapHeight = 0; // storage size (height halved for a field)
    float pixelAspect = 0;
    int fieldMask = 3; // 3 a whole frame, 1 the even field, 2 the odd field
    int fieldOrder = 0;
    int firstField = 1;             // 1 for a whole frame and the first field
    Bitmap* outputBitmap = nullptr; // null when distributed rendering renders the frame
    int frameComplete = 1;          // 1 for a whole frame and the second field
    ViewParams viewParams;          // copy of the host's view parameters
    float cylHeight = 0;
    int fishAuto = 0;
    float fishDist = 0, fishCurve = 0;
    float darkMult = 1, brightMult = 1; // colour-mapping multipliers
    // Answers every image sample when set; the renderer plug-in leaves it null. Not owned.
    ScreenRayHook* screenRayHook = nullptr;

    void encode(ByteImageWriter& out) const;
    std::array<std::uint8_t, kByteSize> encode() const;
    // Reads the first 448 bytes. Refuses a short buffer, non-finite floats (matrices
    // included) and image or bitmap sizes outside 0..kMaxImageExtent; on failure the record is
    // left as it was.
    static DecodeStatus decode(std::span<const std::uint8_t> bytes, FrameData& out);
    static DecodeStatus decode(ByteImageReader& in, FrameData& out);
};

// Parts of the image shared by records that embed them.
void encodeMatrix3(ByteImageWriter& out, const Matrix3& m);
Matrix3 decodeMatrix3(ByteImageReader& in);
void encodeViewParams(ByteImageWriter& out, const ViewParams& vp);
ViewParams decodeViewParams(ByteImageReader& in);
