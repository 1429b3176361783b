/*
 * Reaches the members of the settings block by word number or name, and writes and reads its byte
 * image. The ORVO_PARAMS_WORDS list is expanded here into a word count and a table of names, types
 * and member offsets. Getters and setters check a table row before touching memory, while encode
 * and decode walk the rows in order, so the list order fixes both the word numbers and the image
 * layout.
 */
#include "common/records/OrvoParams.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

#define ORVO_PARAM_COUNT(type, name) +1
// The list expands to 0 +1 +1 and so on, one +1 per entry, so three entries would give 3.
constexpr int kListedWords = 0 ORVO_PARAMS_WORDS(ORVO_PARAM_COUNT);
#undef ORVO_PARAM_COUNT
static_assert(kListedWords == OrvoParams::kWordCount, "the settings block has 126 words");

// The row macro pastes kType onto the list's type word, so INT in the list becomes kTypeINT; these
// names must match the list's spelling.
constexpr OrvoParamType kTypeINT = OrvoParamType::Int;
constexpr OrvoParamType kTypeBOOL = OrvoParamType::Bool;
constexpr OrvoParamType kTypeFLOAT = OrvoParamType::Float;
constexpr OrvoParamType kTypeTEXT = OrvoParamType::Text;

// Rows with their word number still 0; numbered below in list order.
#define ORVO_PARAM_ROW(type, name) {0, #name, kType##type, offsetof(OrvoParams, name)},
constexpr std::array<OrvoParamInfo, OrvoParams::kWordCount> numbered() {
    std::array<OrvoParamInfo, OrvoParams::kWordCount> rows{{ORVO_PARAMS_WORDS(ORVO_PARAM_ROW)}};
    // Makes each row's word equal its index, which row() and the error messages depend on.
    for (int i = 0; i < OrvoParams::kWordCount; i++)
        rows[i].word = i;
    return rows;
}
#undef ORVO_PARAM_ROW

const OrvoParamInfo& row(int word) {
    if (word < 0 || word >= OrvoParams::kWordCount)
        throw std::out_of_range("OrvoParams has no word " + std::to_string(word));
    return kOrvoParamTable[word];
}

// Callers set one of the three want flags. Int and Bool words both count as ints, since both are
// stored in an int member.
const OrvoParamInfo& typedRow(int word, bool wantInt, bool wantFloat, bool wantText) {
    const OrvoParamInfo& r = row(word);
    bool isInt = r.type == OrvoParamType::Int || r.type == OrvoParamType::Bool;
    bool fits = (wantInt && isInt) || (wantFloat && r.type == OrvoParamType::Float) ||
                (wantText && r.type == OrvoParamType::Text);
    if (!fits) {
        const char* want = wantInt ? "an int" : (wantFloat ? "a float" : "a text");
        throw std::invalid_argument("OrvoParams word " + std::to_string(word) + " (" +
                                    std::string(r.name) + ") is not " + want);
    }
    return r;
}

// Nothing here checks T: it must be int for Int and Bool rows, float for Float rows and const
// char* for Text rows. Callers ensure this through typedRow or a switch on the row's type.
template <class T> T& member(OrvoParams& p, const OrvoParamInfo& r) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&p) + r.memberOffset);
}
template <class T> const T& member(const OrvoParams& p, const OrvoParamInfo& r) {
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&p) + r.memberOffset);
}

} // namespace

const std::array<OrvoParamInfo, OrvoParams::kWordCount> kOrvoParamTable = numbered();

const OrvoParamInfo* findOrvoParam(std::string_view name) {
    for (const OrvoParamInfo& r : kOrvoParamTable)
        if (r.name == name)
            return &r;
    return nullptr;
}

int OrvoParams::getInt(int word) const {
    return member<int>(*this, typedRow(word, true, false, false));
}
float OrvoParams::getFloat(int word) const {
    return member<float>(*this, typedRow(word, false, true, false));
}
const char* OrvoParams::getText(int word) const {
    return member<const char*>(*this, typedRow(word, false, false, true));
}
// A Bool word keeps the value as given, so 5 reads back as 5 rather than 1.
void OrvoParams::setInt(int word, int value) {
    member<int>(*this, typedRow(word, true, false, false)) = value;
}
void OrvoParams::setFloat(int word, float value) {
    member<float>(*this, typedRow(word, false, true, false)) = value;
}
// Stores the pointer without copying the characters, so the caller must keep the text alive while
// the block may be read.
void OrvoParams::setText(int word, const char* value) {
    member<const char*>(*this, typedRow(word, false, false, true)) = value;
}

void OrvoParams::encode(ByteImageWriter& out) const {
    for (const OrvoParamInfo& r : kOrvoParamTable) {
        switch (r.type) {
        case OrvoParamType::Int:
        case OrvoParamType::Bool:
            out.putInt(member<int>(*this, r));
            break;
        case OrvoParamType::Float:
            out.putFloat(member<float>(*this, r));
            break;
        // A pointer means nothing in another process, but its slot must still be written so that
        // later words keep their positions.
        case OrvoParamType::Text:
            out.putPointerSlot();
            break;
        }
    }
}

DecodeStatus OrvoParams::decode(ByteImageReader& in, OrvoParams& out) {
    // Filled apart from out, so a failure halfway through leaves the caller's block unchanged.
    OrvoParams p;
    for (const OrvoParamInfo& r : kOrvoParamTable) {
        switch (r.type) {
        case OrvoParamType::Int:
        case OrvoParamType::Bool:
            member<int>(p, r) = in.getInt();
            break;
        case OrvoParamType::Float: {
            float v = in.getFloat();
            // A NaN or infinity ends the decode at the first such word, and the message names it.
            if (!std::isfinite(v))
                return DecodeStatus::failure("OrvoParams word " + std::to_string(r.word) + " (" +
                                             std::string(r.name) + ") is not a finite number");
            member<float>(p, r) = v;
            break;
        }
        // Skipping the slot keeps the reader in step with the table; the member stays as
        // OrvoParams initialises it.
        case OrvoParamType::Text:
            in.skipPointerSlot();
            break;
        }
    }
    // Replaces the whole block, so text pointers that out held before are overwritten too.
    out = p;
    return DecodeStatus::success();
}

std::array<std::uint8_t, OrvoParams::kByteSize> OrvoParams::encode() const {
    return encodeRecord(*this);
}

DecodeStatus OrvoParams::decode(std::span<const std::uint8_t> bytes, OrvoParams& out) {
    return decodeRecord(bytes, out, "OrvoParams");
}
