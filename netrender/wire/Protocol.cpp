/*
 * Looks up the name and the exact payload length of a command code in one constant table. Both
 * lookups go through findCode, so a code without an entry has neither, and a new code needs an
 * entry to get either.
 */
#include "netrender/wire/Protocol.h"

namespace netrender {

namespace {

struct CodeEntry {
    int code;
    const char* name;
    int payload; // bytes on the wire; -1: never on the wire
};

constexpr CodeEntry kCodes[] = {
    {CMD_CONNECT, "CMD_CONNECT", -1},
    {CMD_CONTROL, "CMD_CONTROL", 8},
    {CMD_SENDSCENE, "CMD_SENDSCENE", 8},
    {CMD_BEGINSEQ, "CMD_BEGINSEQ", 708},
    {CMD_BEGINFRAME, "CMD_BEGINFRAME", 448},
    {CMD_RENDERREGION, "CMD_RENDERREGION", 32},
    {CMD_GETRENDERRESULT, "CMD_GETRENDERRESULT", 0},
    {CMD_ENDFRAME, "CMD_ENDFRAME", 0},
    {CMD_ENDSEQ, "CMD_ENDSEQ", 0},
    {RES_CONNECTOK, "RES_CONNECTOK", 16},
    {RES_SENDSCENEOK, "RES_SENDSCENEOK", 4},
    {RES_DONESENDSCENEOK, "RES_DONESENDSCENEOK", 4},
    {RES_QUERYSERVEROK, "RES_QUERYSERVEROK", 0},
    {RES_BEGINSEQOK, "RES_BEGINSEQOK", 8},
    {RES_BEGINFRAMEOK, "RES_BEGINFRAMEOK", 8},
    {RES_RENDERREGIONOK, "RES_RENDERREGIONOK", 32},
    {RES_ENDFRAMEOK, "RES_ENDFRAMEOK", 0},
    {RES_ENDSEQOK, "RES_ENDSEQOK", 0},
    {RES_REFRESHIMAGE, "RES_REFRESHIMAGE", 0},
    {RES_PING, "RES_PING", 0},
    {RES_FRAMEBEGINPROGRESS, "RES_FRAMEBEGINPROGRESS", 108},
};

const CodeEntry* findCode(int code) {
    for (const CodeEntry& e : kCodes)
        if (e.code == code)
            return &e;
    return nullptr;
}

} // namespace

const char* codeName(int code) {
    const CodeEntry* e = findCode(code);
    return e ? e->name : nullptr;
}

std::string GetCodeText(int code) {
    const char* name = codeName(code);
    // The null test is needed because appending a null pointer to a std::string is undefined; code
    // 53 gives "GetCodeText::CODE(53), CMD_SENDSCENE".
    return "GetCodeText::CODE(" + std::to_string(code) + "), " + (name ? name : "<UNKNOWN>");
}

std::optional<std::size_t> wirePayloadLength(int code) {
    const CodeEntry* e = findCode(code);
    // Tested before the cast, which would turn -1 into a huge size. A length of 0 is a real
    // answer: CMD_ENDFRAME gives an optional holding 0, CMD_CONNECT an empty one.
    if (!e || e->payload < 0)
        return std::nullopt;
    return std::size_t(e->payload);
}

} // namespace netrender
