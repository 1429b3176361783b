/*
 * Converts a sample to and from its 37-word image; no field is tagged, so the put and get
 * sequences must stay in the same order as each other and as the struct's members.
 */
#include "common/gi/IrradianceSample.h"

void IrradianceSample::encode(ByteImageWriter& out) const {
    out.putFloats(position, 3);
    out.putFloats(normal, 3);
    out.putFloat(radiusSq);
    out.putFloats(irradiance, 3);
    out.putFloats(irradiance2, 3);
    out.putFloats(direction, 3);
    out.putInt(pass);
    // Row by row from the first element: gradient[1][2] is the sixth float, word 17 + 5 = 22.
    out.putFloats(&gradient[0][0], 9);
    out.putFloats(&gradient2[0][0], 9);
    out.putInt(level);
    out.putFloat(hitDistance);
}

std::array<std::uint8_t, IrradianceSample::kByteSize> IrradianceSample::encode() const {
    return encodeRecord(*this);
}

DecodeStatus IrradianceSample::decode(ByteImageReader& in, IrradianceSample& out) {
    IrradianceSample s;
    in.getFloats(s.position, 3);
    in.getFloats(s.normal, 3);
    s.radiusSq = in.getFloat();
    in.getFloats(s.irradiance, 3);
    in.getFloats(s.irradiance2, 3);
    in.getFloats(s.direction, 3);
    s.pass = in.getInt();
    in.getFloats(&s.gradient[0][0], 9);
    in.getFloats(&s.gradient2[0][0], 9);
    s.level = in.getInt();
    s.hitDistance = in.getFloat();
    // Only here does out change, in one assignment.
    out = s;
    return DecodeStatus::success();
}

DecodeStatus IrradianceSample::decode(std::span<const std::uint8_t> bytes, IrradianceSample& out) {
    return decodeRecord(bytes, out, "irradiance sample");
}
