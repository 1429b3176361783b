/*
 * Converts the record that starts a render sequence to and from its fixed byte image. Pointers
 * travel as empty slots, because an address means nothing in another process, and come back null.
 * Encoder and decoder walk the words in the same order, so a change to one needs the same change
 * in the other. Decoding fills a local record and copies it out only at the end.
 */
#include "common/records/SequenceData.h"

#include <cmath>

namespace {

constexpr int kRendParamsDataWords = 16; // after the table slot
// 136 / 4 = 34 words, less the table slot and 16 data words, leaves 17 words of padding, which are
// bytes 68 to 135.
constexpr int kRendParamsZeroWords =
    static_cast<int>(SequenceData::kRendParamsBytes / 4) - 1 - kRendParamsDataWords;

} // namespace

void encodeRendParams(ByteImageWriter& out, const RendParams& rp) {
    out.putPointerSlot(); // the host record's table
    out.putInt(rp.rendType);
    out.putInt(rp.width);
    out.putInt(rp.height);
    out.putFloat(rp.devAspect);
    out.putInt(rp.fieldRender);
    out.putInt(rp.fieldOrder);
    out.putInt(rp.frameDur);
    out.putPointerSlot(); // envMap
    out.putPointerSlot(); // atmos
    out.putPointerSlot(); // effect
    // Same order as the pointer list in decodeRendParams; swapping two entries in one list alone
    // would silently exchange two switches.
    for (bool b : {rp.force2Side, rp.rendHidden, rp.useDisplacement, rp.inMtlEdit, rp.mtlEditAA,
                   rp.mtlEditTile})
        out.putInt(b);
    for (int i = 0; i < kRendParamsZeroWords; i++)
        out.putUInt(0);
}

DecodeStatus decodeRendParams(ByteImageReader& in, RendParams& rp) {
    RendParams r;
    in.skipPointerSlot();
    r.rendType = in.getInt();
    r.width = in.getInt();
    r.height = in.getInt();
    r.devAspect = in.getFloat();
    r.fieldRender = in.getInt() != 0;
    r.fieldOrder = in.getInt();
    r.frameDur = in.getInt();
    in.skipPointerSlot();
    in.skipPointerSlot();
    in.skipPointerSlot();
    r.envMap = nullptr;
    r.atmos = nullptr;
    r.effect = nullptr;
    for (bool* b : {&r.force2Side, &r.rendHidden, &r.useDisplacement, &r.inMtlEdit, &r.mtlEditAA,
                    &r.mtlEditTile})
        *b = in.getInt() != 0;
    // The padding is read and dropped so that the reader stands on the word after the block, where
    // SequenceData::decode expects inMtlEdit.
    for (int i = 0; i < kRendParamsZeroWords; i++)
        in.getUInt();
    if (!std::isfinite(r.devAspect))
        return DecodeStatus::failure("RendParams devAspect is not a finite number");
    rp = r;
    return DecodeStatus::success();
}

void SequenceData::encode(ByteImageWriter& out) const {
    for (int i = 0; i < 3; i++)
        out.putPointerSlot(); // scene, viewNode, defaultLights
    out.putInt(numDefaultLights);
    for (int i = 0; i < 10; i++)
        out.putPointerSlot(); // envMap .. globalPhotonMapFile
    params.encode(out);
    out.putPointerSlot(); // renderer
    encodeRendParams(out, rendParams);
    out.putInt(inMtlEdit);
}

std::array<std::uint8_t, SequenceData::kByteSize> SequenceData::encode() const {
    return encodeRecord(*this);
}

DecodeStatus SequenceData::decode(std::span<const std::uint8_t> bytes, SequenceData& out) {
    return decodeRecord(bytes, out, "SequenceData");
}

DecodeStatus SequenceData::decode(ByteImageReader& in, SequenceData& out) {
    SequenceData s;
    for (int i = 0; i < 3; i++)
        in.skipPointerSlot();
    // Read to move past the word; the value is cleared below, since defaultLights stays null and a
    // count above 0 would describe an array that is not there.
    s.numDefaultLights = in.getInt();
    for (int i = 0; i < 10; i++)
        in.skipPointerSlot();
    // A failure returns before out is touched, although the reader has already advanced.
    if (DecodeStatus st = OrvoParams::decode(in, s.params); !st)
        return st;
    in.skipPointerSlot();
    if (DecodeStatus st = decodeRendParams(in, s.rendParams); !st)
        return st;
    s.inMtlEdit = in.getInt();
    // Without the sender's light array its count means nothing here.
    s.numDefaultLights = 0;
    out = s;
    return DecodeStatus::success();
}
