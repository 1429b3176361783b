#include "common/gi/IrradianceSample.h"

namespace {

void putFloats(ByteImageWriter& out, const float* v, int n) {
    for (int i = 0; i < n; i++)
        out.putFloat(v[i]);
}

void getFloats(ByteImageReader& in, float* v, int n) {
    for (int i = 0; i < n; i++)
        v[i] = in.getFloat();
}

} // namespace

void IrradianceSample::encode(ByteImageWriter& out) const {
    putFloats(out, position, 3);
    putFloats(out, normal, 3);
    out.putFloat(radiusSq);
    putFloats(out, irradiance, 3);
    putFloats(out, irradiance2, 3);
    putFloats(out, direction, 3);
    out.putInt(pass);
    putFloats(out, &gradient[0][0], 9);
    putFloats(out, &gradient2[0][0], 9);
    out.putInt(level);
    out.putFloat(hitDistance);
}

std::array<std::uint8_t, IrradianceSample::kByteSize> IrradianceSample::encode() const {
    return encodeRecord(*this);
}

DecodeStatus IrradianceSample::decode(ByteImageReader& in, IrradianceSample& out) {
    IrradianceSample s;
    getFloats(in, s.position, 3);
    getFloats(in, s.normal, 3);
    s.radiusSq = in.getFloat();
    getFloats(in, s.irradiance, 3);
    getFloats(in, s.irradiance2, 3);
    getFloats(in, s.direction, 3);
    s.pass = in.getInt();
    getFloats(in, &s.gradient[0][0], 9);
    getFloats(in, &s.gradient2[0][0], 9);
    s.level = in.getInt();
    s.hitDistance = in.getFloat();
    out = s;
    return DecodeStatus::success();
}

DecodeStatus IrradianceSample::decode(std::span<const std::uint8_t> bytes, IrradianceSample& out) {
    return decodeRecord(bytes, out, "irradiance sample");
}
