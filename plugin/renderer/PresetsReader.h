#pragma once
// The reader of the render presets file "orvo.cfg": its tokens and the operations that work
// on the file's bytes alone (listing the presets, removing one).
//
// The file holds presets:
//     preset "NAME" {
//       rollup INDEX "TITLE" {
//         parameter ID "NAME" VALUE
//       }
//     }
// with blanks, line ends, "//" and "/* */" comments between tokens. Strings have no escapes
// (a string ends at the next double quote). Identifiers and strings hold at most 511
// characters. Braces inside strings and comments do not count when a body is skipped.
//
// A file that cannot be read to its end (an unterminated string or comment... a token over
// its cap, a number that overflows, a stray byte between presets) is reported: reading stops
// there, what was read stays, and the file must not be rewritten from it (the rest would be
// lost).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PresetTokenizer {
public:
    static constexpr size_t kMaxToken = 511;

    explicit PresetTokenizer(std::string_view bytes) : s_(bytes) {}

    // Whitespace and comments.
    void skipBlanks();
    // Each reader skips blanks first; a reader that fails leaves the position at the token.
    bool readIdentifier(std::string& out);
    bool readOpenBrace();
    bool readCloseBrace();
    bool readString(std::string& out);
    bool readInteger(int& out);
    bool readReal(float& out);
    // Skips past the close brace that matches an open brace already read (nested braces
    // counted, strings and comments passed over), or to the end. Answers the bytes skipped
    // including that brace.
    std::string_view skipBody();
    // Passes over value tokens (numbers, strings) up to the next identifier or brace.
    void skipValues();

    bool atEnd();
    size_t position() const { return pos_; }
    // Set once reading cannot go on; empty while all is well.
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }
    void fail(const std::string& why);

private:
    bool peekIs(char c);
    std::string_view s_;
    size_t pos_ = 0;
    std::string error_;
};

struct PresetScan {
    std::vector<std::string> names;  // in file order
    std::string error;               // why reading stopped early; empty when the file is whole
};

// The names of the presets (other top-level identifiers are passed over).
PresetScan scanPresets(std::string_view bytes);

// The file without the preset `name` (exact byte comparison): each other preset as
// "preset \"NAME\" {" + its body bytes + CR LF; comments and whitespace between presets go.
// False, with `error` set, when the file cannot be read to its end; `out` is then unusable.
bool removePreset(std::string_view bytes, const std::string& name, std::string& out, std::string& error);
