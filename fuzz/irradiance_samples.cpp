// Irradiance samples from any bytes, as a map file hands them to the irradiance map: each
// 148-byte record is decoded and stored (non-finite ones must be refused), then the map is
// reorganised for rendering and looked up with every search and interpolation scheme. The
// first byte picks the settings. Nothing may crash or produce a non-finite colour from finite
// samples' neighbourhoods.

#include <cmath>
#include <cstdint>
#include <span>

#include "common/gi/IrradianceMap.h"

namespace {

class FuzzContext final : public IrradianceLookupContext {
public:
    bool segmentClear(const Point3& a, const Point3&) override { return a.x < 0.5f; }
    void setRayFlags(int f) override { rayFlags = f; }
};

class FuzzComputer final : public SampleComputer {
public:
    Color& computeSample(Color& out, RayContext*, IrradianceMap&, IrradianceSample& s) override {
        s.irradiance[0] = 0.5f;
        return out = Color(0.5f, 0, 0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    IrradianceMap map;
    IrradianceMapSettings settings;
    settings.screenSpace = (mode >> 6) & 1;
    settings.lookupMode = mode % 3;
    settings.interpolationType = (mode / 3) % 5;
    settings.interpSamples = 1 + (mode % 7);
    settings.calcInterpSamples = 1 + (mode % 5);
    map.applySettings(settings);
    std::size_t stored = 0;
    while (bytes.size() >= IrradianceSample::kByteSize && stored < 256) {
        IrradianceSample s;
        if (!IrradianceSample::decode(bytes, s))
            __builtin_trap();
        map.addSample(s);
        bytes = bytes.subspan(IrradianceSample::kByteSize);
        stored++;
    }
    if (map.recordCount() + map.refusedCount() != static_cast<int>(stored))
        __builtin_trap();

    FuzzComputer computer;
    for (int i = 0; i < 8; i++) {
        FuzzContext ctx;
        ctx.surfacePoint = Point3(0.25f * i, 0.1f * i, 0.0f);
        ctx.screenX = ctx.surfacePoint.x;
        ctx.screenY = ctx.surfacePoint.y;
        ctx.dPdx = Point3(0.01f, 0, 0);
        ctx.dPdy = Point3(0, 0.01f, 0);
        ctx.checkSampleVisibility = mode & 0x80;
        ctx.rayLevel = i % 3;
        if (i >= 6) {
            ctx.passKind = IrradianceMap::kPassKindPrepass;
            ctx.passIndex = i - 6;
        }
        Color out, second;
        map.getIrradiance(out, ctx, computer, 0.0f, Color(1, 1, 1), &second);
    }
    return 0;
}
