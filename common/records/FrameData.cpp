/*
 * Flattens a frame's camera, colour, clipping and image settings into a sequence of 32-bit words,
 * and rebuilds them from one. The layout exists only as the order of the put and get calls, so
 * each encoder and its decoder must change together, word for word. Matrices and view parameters
 * have their own pair of functions, which the frame's pair calls in mid-stream. Decoding fills a
 * local record, checks it, and only then replaces the caller's.
 */
#include "common/records/FrameData.h"

#include <cmath>
#include <string>

// Takes 13 words, 52 bytes: element [r][c] is word 3r + c, so m[3][1] is word 10, and the flags
// follow as word 12.
void encodeMatrix3(ByteImageWriter& out, const Matrix3& m) {
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++)
            out.putFloat(m[r][c]);
    out.putUInt(m.GetIdentFlags());
}

Matrix3 decodeMatrix3(ByteImageReader& in) {
    Matrix3 m;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++)
            m[r][c] = in.getFloat();
    // The flags come from the image instead of being worked out from the elements, so they arrive
    // just as the sender held them.
    m.SetIdentFlags(in.getUInt());
    return m;
}

// Takes 36 words, 144 bytes: two empty slots, two matrices of 13 words, the projection type and
// seven floats.
void encodeViewParams(ByteImageWriter& out, const ViewParams& vp) {
    out.putPointerSlot(); // the host record's table
    out.putPointerSlot(); // its interface list
    encodeMatrix3(out, vp.prevAffineTM);
    encodeMatrix3(out, vp.affineTM);
    out.putInt(vp.projType);
    for (float f : {vp.hither, vp.yon, vp.distance, vp.zoom, vp.fov, vp.nearRange, vp.farRange})
        out.putFloat(f);
}

ViewParams decodeViewParams(ByteImageReader& in) {
    ViewParams vp;
    in.skipPointerSlot();
    in.skipPointerSlot();
    vp.prevAffineTM = decodeMatrix3(in);
    vp.affineTM = decodeMatrix3(in);
    vp.projType = in.getInt();
    // Same order as the encoder's list; swapping two names in only one of them would exchange the
    // values without any error.
    for (float* f :
         {&vp.hither, &vp.yon, &vp.distance, &vp.zoom, &vp.fov, &vp.nearRange, &vp.farRange})
        *f = in.getFloat();
    return vp;
}

namespace {

void putColor(ByteImageWriter& out, const Color& c) {
    out.putFloat(c.r);
    out.putFloat(c.g);
    out.putFloat(c.b);
}

Color getColor(ByteImageReader& in) {
    Color c;
    c.r = in.getFloat();
    c.g = in.getFloat();
    c.b = in.getFloat();
    return c;
}

// The name of the first field holding a non-finite float, or null.
const char* firstNonFinite(const FrameData& f) {
    struct Named {
        const char* name;
        bool ok;
    };
    const ViewParams& v = f.viewParams;
    // Every check is evaluated while the array is built; the order decides only which name is
    // reported when several fields are bad. A new float field needs an entry here as well as in
    // both codecs.
    const Named checks[] = {
        {"worldToCamera", f.worldToCamera.isFinite()},
        {"cameraToWorld", f.cameraToWorld.isFinite()},
        {"fov", std::isfinite(f.fov)},
        {"nearRange", std::isfinite(f.nearRange)},
        {"farRange", std::isfinite(f.farRange)},
        {"dofFocus", std::isfinite(f.dofFocus)},
        {"dofAperture", std::isfinite(f.dofAperture)},
        {"ambient", f.ambient.isFinite()},
        {"background", f.background.isFinite()},
        {"globalLight", f.globalLight.isFinite()},
        {"giEnvColor", f.giEnvColor.isFinite()},
        {"reflEnvColor", f.reflEnvColor.isFinite()},
        {"hither", std::isfinite(f.hither)},
        {"yon", std::isfinite(f.yon)},
        {"orthoScale", std::isfinite(f.orthoScale)},
        {"window", std::isfinite(f.windowX) && std::isfinite(f.windowWidth) &&
                       std::isfinite(f.windowY) && std::isfinite(f.windowHeight)},
        {"pixelAspect", std::isfinite(f.pixelAspect)},
        {"viewParams.prevAffineTM", v.prevAffineTM.isFinite()},
        {"viewParams.affineTM", v.affineTM.isFinite()},
        {"viewParams", std::isfinite(v.hither) && std::isfinite(v.yon) &&
                           std::isfinite(v.distance) && std::isfinite(v.zoom) &&
                           std::isfinite(v.fov) && std::isfinite(v.nearRange) &&
                           std::isfinite(v.farRange)},
        {"cylHeight", std::isfinite(f.cylHeight)},
        {"fishDist", std::isfinite(f.fishDist)},
        {"fishCurve", std::isfinite(f.fishCurve)},
        {"darkMult", std::isfinite(f.darkMult)},
        {"brightMult", std::isfinite(f.brightMult)},
    };
    for (const Named& c : checks)
        if (!c.ok)
            return c.name;
    return nullptr;
}

} // namespace

// Writes 112 words, 448 bytes, 36 of those words being the view parameters. If kByteSize were
// smaller, the writer would throw in the array overload; if larger, the tail would stay zero.
void FrameData::encode(ByteImageWriter& out) const {
    out.putInt(time);
    out.putInt(mbStart);
    out.putInt(mbEnd);
    encodeMatrix3(out, worldToCamera);
    encodeMatrix3(out, cameraToWorld);
    for (float f : {fov, nearRange, farRange, dofFocus, dofAperture})
        out.putFloat(f);
    for (const Color* c : {&ambient, &background, &globalLight, &giEnvColor, &reflEnvColor})
        putColor(out, *c);
    out.putInt(manualClip);
    out.putFloat(hither);
    out.putFloat(yon);
    out.putInt(ortho);
    out.putFloat(orthoScale);
    out.putInt(orthoViewport);
    for (float f : {windowX, windowWidth, windowY, windowHeight})
        out.putFloat(f);
    for (int i : {imageWidth, imageHeight, bitmapWidth, bitmapHeight})
        out.putInt(i);
    out.putFloat(pixelAspect);
    for (int i : {fieldMask, fieldOrder, firstField})
        out.putInt(i);
    out.putPointerSlot(); // outputBitmap
    out.putInt(frameComplete);
    encodeViewParams(out, viewParams);
    out.putFloat(cylHeight);
    out.putInt(fishAuto);
    for (float f : {fishDist, fishCurve, darkMult, brightMult})
        out.putFloat(f);
    out.putPointerSlot(); // screenRayHook
}

std::array<std::uint8_t, FrameData::kByteSize> FrameData::encode() const {
    return encodeRecord(*this);
}

// A short buffer is refused before anything is read. A longer one is accepted, and the bytes after
// the record are ignored.
DecodeStatus FrameData::decode(std::span<const std::uint8_t> bytes, FrameData& out) {
    return decodeRecord(bytes, out, "FrameData");
}

DecodeStatus FrameData::decode(ByteImageReader& in, FrameData& out) {
    // Working on a local copy leaves the caller's record untouched when a check fails or the
    // reader throws.
    FrameData f;
    f.time = in.getInt();
    f.mbStart = in.getInt();
    f.mbEnd = in.getInt();
    f.worldToCamera = decodeMatrix3(in);
    f.cameraToWorld = decodeMatrix3(in);
    for (float* p : {&f.fov, &f.nearRange, &f.farRange, &f.dofFocus, &f.dofAperture})
        *p = in.getFloat();
    for (Color* c : {&f.ambient, &f.background, &f.globalLight, &f.giEnvColor, &f.reflEnvColor})
        *c = getColor(in);
    f.manualClip = in.getInt();
    f.hither = in.getFloat();
    f.yon = in.getFloat();
    f.ortho = in.getInt();
    f.orthoScale = in.getFloat();
    f.orthoViewport = in.getInt();
    for (float* p : {&f.windowX, &f.windowWidth, &f.windowY, &f.windowHeight})
        *p = in.getFloat();
    for (int* p : {&f.imageWidth, &f.imageHeight, &f.bitmapWidth, &f.bitmapHeight})
        *p = in.getInt();
    f.pixelAspect = in.getFloat();
    for (int* p : {&f.fieldMask, &f.fieldOrder, &f.firstField})
        *p = in.getInt();
    in.skipPointerSlot();
    // The final assignment copies this null too, so a bitmap pointer already in the target is lost
    // and has to be set again after decoding.
    f.outputBitmap = nullptr;
    f.frameComplete = in.getInt();
    f.viewParams = decodeViewParams(in);
    f.cylHeight = in.getFloat();
    f.fishAuto = in.getInt();
    for (float* p : {&f.fishDist, &f.fishCurve, &f.darkMult, &f.brightMult})
        *p = in.getFloat();
    in.skipPointerSlot();
    f.screenRayHook = nullptr;
    // Checked after the last read, so even a rejected record has been consumed in full from the
    // reader.
    if (const char* bad = firstNonFinite(f))
        return DecodeStatus::failure(std::string("FrameData ") + bad + " is not a finite number");
    // Zero and kMaxImageExtent itself both pass. The message gives the offending number, such as
    // -1, but not which of the four fields held it.
    for (int size : {f.imageWidth, f.imageHeight, f.bitmapWidth, f.bitmapHeight})
        if (size < 0 || size > kMaxImageExtent)
            return DecodeStatus::failure("FrameData image or bitmap size " + std::to_string(size) +
                                         " is outside 0.." + std::to_string(kMaxImageExtent));
    out = f;
    return DecodeStatus::success();
}
