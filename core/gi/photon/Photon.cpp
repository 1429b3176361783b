/*
 * Writes a photon to its 56-byte image, reads it back word by word, and tells whether its float
 * words are finite.
 */
#include "core/gi/photon/Photon.h"

namespace {

bool finite(const float* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

} // namespace

void Photon::encode(ByteImageWriter& out) const {
    out.putFloats(position, 3);
    out.putFloats(normal, 3);
    out.putFloat(radiusSq);
    out.putFloats(power, 3);
    out.putUInt(levelFlags);
    out.putFloats(direction, 3);
}

DecodeStatus Photon::decode(ByteImageReader& in, Photon& out) {
    // The reads must keep the order of the writes in encode: the image has no field tags, so a
    // swap would mix up values unnoticed.
    Photon p;
    in.getFloats(p.position, 3);
    in.getFloats(p.normal, 3);
    p.radiusSq = in.getFloat();
    in.getFloats(p.power, 3);
    p.levelFlags = in.getUInt();
    in.getFloats(p.direction, 3);
    out = p;
    return DecodeStatus::success();
}

DecodeStatus Photon::decode(std::span<const std::uint8_t> bytes, Photon& out) {
    return decodeRecord(bytes, out, "photon");
}

bool Photon::isFinite() const {
    // levelFlags is left out because every bit pattern of an integer is a valid value.
    return finite(position, 3) && finite(normal, 3) && std::isfinite(radiusSq) &&
           finite(power, 3) && finite(direction, 3);
}
