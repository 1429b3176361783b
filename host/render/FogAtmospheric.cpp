/*
 * Blends fog over a ray segment and stores the three fog parameters, each in its own chunk. Shade
 * depends on a finite, non-negative density, so both the setter and Load go through the check in
 * SetDensity. Parameters whose chunk is absent from a load keep the values they had.
 */
#include "host/render/FogAtmospheric.h"

#include <cmath>

#include "host/core/ChunkIO.h"
#include "host/render/ReadChunks.h"

namespace {
constexpr unsigned short kColorChunk = 0x0100;       // three floats
constexpr unsigned short kDensityChunk = 0x0110;     // float
constexpr unsigned short kBackgroundChunk = 0x0120;  // int32 0 / 1
// Background segments reach "infinity" (the renderer's 1e18 ray end); from here on the fog
// is opaque whatever its density.
constexpr float kUnboundedLength = 1e17f;
}  // namespace

bool FogAtmospheric::SetDensity(float d) {
    // The negated comparison also rejects NaN, for which d >= 0 is false.
    if (!(d >= 0.0f) || !std::isfinite(d))
        return false;
    density_ = d;
    return true;
}

void FogAtmospheric::Shade(ShadeContext&, const Point3& p0, const Point3& p1, Color& color,
                           Color& trans, bool isBG) {
    if (isBG && !fogBackground_)
        return;
    float d = (p1 - p0).Length();
    // With density 0.01 and d = 100, tau is exp(-1), about 0.37, so the fog supplies 0.63 of the
    // result. The cut-off matters at density 0, where exp would give 1 and leave an unbounded
    // segment clear.
    float tau = d < kUnboundedLength ? std::exp(-density_ * d) : 0.0f;
    color = color * tau + color_ * (1.0f - tau);
    trans = trans * tau;
}

RefTargetHandle FogAtmospheric::Clone(RemapDir& remap) {
    auto* c = new FogAtmospheric;
    c->color_ = color_;
    c->density_ = density_;
    c->fogBackground_ = fogBackground_;
    BaseClone(this, c, remap);
    return c;
}

IOResult FogAtmospheric::Save(ISave* isave) {
    isave->BeginChunk(kColorChunk);
    isave->WriteFloat(color_.r);
    isave->WriteFloat(color_.g);
    isave->WriteFloat(color_.b);
    if (IOResult r = isave->EndChunk(); r != IO_OK)
        return r;
    isave->BeginChunk(kDensityChunk);
    isave->WriteFloat(density_);
    if (IOResult r = isave->EndChunk(); r != IO_OK)
        return r;
    isave->BeginChunk(kBackgroundChunk);
    isave->WriteInt32(fogBackground_ ? 1 : 0);
    return isave->EndChunk();
}

IOResult FogAtmospheric::Load(ILoad* iload) {
    return ReadChunks(iload, [&](unsigned short id) {
        IOResult r = IO_OK;
        if (id == kColorChunk) {
            // Reading into a local leaves color_ unchanged when a component is missing or not
            // finite.
            Color c;
            for (int i = 0; i < 3 && r == IO_OK; i++)
                r = iload->ReadFloat(c[i]);
            if (r == IO_OK && !c.isFinite())
                r = IO_ERROR;
            if (r == IO_OK)
                color_ = c;
        } else if (id == kDensityChunk) {
            float d = 0;
            r = iload->ReadFloat(d);
            if (r == IO_OK && !SetDensity(d))
                r = IO_ERROR;
        } else if (id == kBackgroundChunk) {
            int32_t on = 0;
            r = iload->ReadInt32(on);
            if (r == IO_OK)
                fogBackground_ = on != 0;
        }
        // An unknown id arrives here with IO_OK, so loading goes on with the next chunk.
        return r;
    });
}
