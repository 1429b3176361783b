/*
 * Splits preset text into words, strings, numbers and braces, and uses that to list presets or to
 * copy all but one. PresetTokenizer keeps a position in the text and the first error. A read that
 * does not find its kind of token returns false and raises no error, which lets callers probe and
 * end their loops; a malformed token raises one, and every later read then returns false.
 * scanPresets and removePreset therefore loop until a read fails and ask afterwards whether the
 * text was used up.
 */
#include "plugin/renderer/PresetsReader.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

// Only the first reason is kept, so a caller may add a general one without hiding the cause. Token
// reads advance pos_ on success only, so the byte given is where the bad token starts.
void PresetTokenizer::fail(const std::string& why) {
    if (error_.empty())
        error_ = why + " at byte " + std::to_string(pos_);
}

void PresetTokenizer::skipBlanks() {
    while (pos_ < s_.size()) {
        const char c = s_[pos_];
        if (isBlank(c)) {
            pos_++;
        } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
            while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r')
                pos_++;
        } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
            size_t end = s_.find("*/", pos_ + 2);
            // A block comment that is never closed runs to the end of the text.
            pos_ = end == std::string_view::npos ? s_.size() : end + 2;
        } else {
            return;
        }
    }
}

bool PresetTokenizer::atEnd() {
    skipBlanks();
    return pos_ >= s_.size();
}

// Blanks and comments are passed even when the answer is no.
bool PresetTokenizer::peekIs(char c) {
    skipBlanks();
    return pos_ < s_.size() && s_[pos_] == c;
}

bool PresetTokenizer::readIdentifier(std::string& out) {
    if (failed())
        return false;
    skipBlanks();
    if (pos_ >= s_.size() || !isLetter(s_[pos_]))
        return false;
    size_t end = pos_ + 1;
    while (end < s_.size() && (isLetter(s_[end]) || isDigit(s_[end])))
        end++;
    if (end - pos_ > kMaxToken) {
        fail("an identifier longer than 511 characters");
        return false;
    }
    out.assign(s_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
}

bool PresetTokenizer::readOpenBrace() {
    if (failed() || !peekIs('{'))
        return false;
    pos_++;
    return true;
}

bool PresetTokenizer::readCloseBrace() {
    if (failed() || !peekIs('}'))
        return false;
    pos_++;
    return true;
}

bool PresetTokenizer::readString(std::string& out) {
    if (failed() || !peekIs('"'))
        return false;
    size_t end = s_.find('"', pos_ + 1);
    if (end == std::string_view::npos) {
        fail("a string without its closing quote");
        return false;
    }
    if (end - pos_ - 1 > kMaxToken) {
        fail("a string longer than 511 characters");
        return false;
    }
    out.assign(s_.substr(pos_ + 1, end - pos_ - 1));
    pos_ = end + 1;
    return true;
}

bool PresetTokenizer::readInteger(int& out) {
    if (failed())
        return false;
    skipBlanks();
    size_t p = pos_;
    bool negative = false;
    if (p < s_.size() && (s_[p] == '+' || s_[p] == '-'))
        negative = s_[p++] == '-';
    long long v = 0;
    while (p < s_.size() && isDigit(s_[p])) {
        v = v * 10 + (s_[p++] - '0');
        // Checked at each digit, so v cannot overflow however many digits follow. One more than
        // INT_MAX is let through here because "-2147483648" needs it.
        if (v > (long long)INT_MAX + 1) {
            fail("a number too large");
            return false;
        }
    }
    if (negative)
        v = -v;
    // Catches 2147483648 without a minus sign, which the check in the loop lets pass.
    if (v > INT_MAX) {
        fail("a number too large");
        return false;
    }
    out = int(v);
    pos_ = p;
    return true;
}

bool PresetTokenizer::readReal(float& out) {
    if (failed())
        return false;
    skipBlanks();
    size_t p = pos_;
    bool negative = false;
    if (p < s_.size() && (s_[p] == '+' || s_[p] == '-'))
        negative = s_[p++] == '-';
    double v = 0;
    while (p < s_.size() && isDigit(s_[p]))
        v = v * 10 + (s_[p++] - '0');
    if (p < s_.size() && s_[p] == '.') {
        p++;
        // For "12.5" v is 12 after the first loop, and the digit 5 adds 5 * 0.1. Exponents are not
        // understood: "1e5" reads as 1 and stops at the letter.
        double weight = 0.1;
        while (p < s_.size() && isDigit(s_[p])) {
            v += (s_[p++] - '0') * weight;
            weight *= 0.1;
        }
    }
    // v has no sign yet, so one comparison covers both directions. A very long row of digits can
    // reach infinity, which is refused as well.
    if (!std::isfinite(v) || v > FLT_MAX) {
        fail("a number too large");
        return false;
    }
    out = float(negative ? -v : v);
    pos_ = p;
    return true;
}

// Must be called just after the opening brace was read, hence depth 1. The brace that brings depth
// to 0 is consumed and belongs to the result, which is a view into the caller's text. Strings and
// comments are passed as units, so a brace inside them is not counted.
std::string_view PresetTokenizer::skipBody() {
    const size_t start = pos_;
    int depth = 1;
    while (pos_ < s_.size() && depth > 0 && !failed()) {
        const char c = s_[pos_];
        if (c == '"') {
            // The same checks as a string read, so that a body that could not be read is not
            // copied into a rewrite either.
            std::string ignored;
            if (!readString(ignored))
                break;
        } else if (isLetter(c)) {
            std::string ignored;
            if (!readIdentifier(ignored))
                break;
        } else if (isDigit(c)) {
            size_t end = pos_;
            while (end < s_.size() && isDigit(s_[end]))
                end++;
            // Looks ahead for the point because the two reads have different limits:
            // 3000000000.000000 is a valid float, but its whole part would be too large for
            // readInteger.
            const bool real = end < s_.size() && s_[end] == '.';
            int i;
            float f;
            if (!(real ? readReal(f) : readInteger(i)))
                break;
        } else if (c == '/' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '/' || s_[pos_ + 1] == '*')) {
            skipBlanks();
        } else {
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            pos_++;
        }
    }
    return s_.substr(start, pos_ - start);
}

// Takes as many strings and numbers as follow, so the three parts of a colour go in one call. It
// stops at a word or a brace, where the caller's loop goes on.
void PresetTokenizer::skipValues() {
    while (!failed()) {
        skipBlanks();
        if (pos_ >= s_.size())
            return;
        const char c = s_[pos_];
        if (c == '"') {
            std::string ignored;
            if (!readString(ignored))
                return;
        } else if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            float ignored;
            if (!readReal(ignored))
                return;
            if (pos_ < s_.size() && s_[pos_] == '.')
                pos_++;
        } else {
            return;
        }
    }
}

PresetScan scanPresets(std::string_view bytes) {
    PresetScan scan;
    PresetTokenizer t(bytes);
    std::string word;
    while (t.readIdentifier(word)) {
        if (word != "preset")
            continue;
        std::string name;
        if (!t.readString(name))
            break;
        // Listed before the body is read, so a preset whose body is malformed still appears. A
        // repeated name appears twice.
        scan.names.push_back(name);
        if (t.readOpenBrace())
            t.skipBody();
    }
    // readIdentifier stops silently at a stray brace or digit just as it does at the end; atEnd
    // tells the two apart.
    if (!t.failed() && !t.atEnd())
        t.fail("an unexpected character");
    scan.error = t.error();
    return scan;
}

// On false, `out` holds only the presets copied so far and must not be written. `out` must not be
// the string behind `bytes`, because it is cleared first.
bool removePreset(std::string_view bytes, const std::string& name, std::string& out, std::string& error) {
    out.clear();
    PresetTokenizer t(bytes);
    std::string word;
    while (t.readIdentifier(word)) {
        if (word != "preset")
            continue;
        std::string presetName;
        if (!t.readString(presetName)) {
            t.fail("a preset without its name");
            break;
        }
        if (!t.readOpenBrace()) {
            t.fail("a preset without its body");
            break;
        }
        std::string_view body = t.skipBody();
        // Every preset with this name is dropped, not just the first. The others get a freshly
        // written heading, while the body, closing brace included, is copied byte for byte.
        if (presetName != name) {
            out += "preset \"" + presetName + "\" {";
            out.append(body);
            out += "\r\n";
        }
    }
    if (!t.failed() && !t.atEnd())
        t.fail("an unexpected character");
    error = t.error();
    return error.empty();
}
