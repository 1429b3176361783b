/*
 * Looks up and changes single INI entries by reading the whole file anew; nothing is cached
 * between calls. Both getters go through `lookup`, which splits the bytes into lines, finds the
 * section and scans its keys. A write checks the request, reads the file, lets `applyWrite` edit
 * the lines and joins them again for an atomic replacement. Reading and writing both classify
 * lines with `parseLine`, so they agree on what a section or a key is. The public functions take
 * the process-wide lock; the helpers expect it to be held.
 */
#include "platform/IniFile.h"

#include "platform/SafeFile.h"

#include <charconv>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// One process-wide lock: a write reads, changes and replaces the whole file, and two such
// writes at once would lose one of them.
std::mutex& profileMutex() {
    static std::mutex mutex;
    return mutex;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Ignores the locale: bytes outside ASCII, as in UTF-8 names, must match exactly.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

enum class LineKind { Other, Section, Key };

// Both views point into the parsed text, so a `Line` must not be used once that string is changed
// or erased.
struct Line {
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed
};

// `[ Main ] x` gives section `Main`; `a = b=c` gives key `a` with value `b=c`, since the first '='
// splits; `=c` and an unclosed `[Main` give `Other`.
Line parseLine(std::string_view text) {
    std::string_view body = trim(text);
    if (body.empty() || body.front() == ';')
        return {};
    if (body.front() == '[') {
        size_t close = body.find(']');
        if (close == std::string_view::npos)
            return {};
        return {LineKind::Section, trim(body.substr(1, close - 1)), {}};
    }
    size_t equals = body.find('=');
    if (equals == std::string_view::npos)
        return {};
    std::string_view name = trim(body.substr(0, equals));
    if (name.empty())
        return {};
    return {LineKind::Key, name, trim(body.substr(equals + 1))};
}

// The file as lines without their ends, and the line end it uses.
struct IniText {
    std::vector<std::string> lines;
    std::string eol = "\n";

    // The first line end sets `eol` for the whole text, so `join` writes that one style
    // throughout, also after the last line.
    static IniText split(std::string_view bytes) {
        IniText text;
        size_t first = bytes.find('\n');
        if (first != std::string_view::npos && first > 0 && bytes[first - 1] == '\r')
            text.eol = "\r\n";
        while (!bytes.empty()) {
            size_t end = bytes.find('\n');
            // Without another line end `end` is npos and `substr` takes the rest. The
            // `remove_prefix` below needs its own case for that: npos + 1 wraps to 0, and the loop
            // would never finish.
            std::string_view line = bytes.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            text.lines.emplace_back(line);
            bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        }
        return text;
    }

    std::string join() const {
        std::string bytes;
        for (const std::string& line : lines)
            bytes += line + eol;
        return bytes;
    }

    // Index of the header of the first section named `section` at or after `from`, or size().
    size_t findSection(std::string_view section, size_t from = 0) const {
        for (size_t i = from; i < lines.size(); ++i) {
            Line line = parseLine(lines[i]);
            if (line.kind == LineKind::Section && sameName(line.name, section))
                return i;
        }
        return lines.size();
    }

    // One past the last line of the section whose header is at `header`.
    size_t sectionEnd(size_t header) const {
        // Blank lines and comments ahead of the next header count as part of this section, so
        // deleting the section takes them too.
        size_t i = header + 1;
        while (i < lines.size() && parseLine(lines[i]).kind != LineKind::Section)
            ++i;
        return i;
    }
};

// Both ends must be the same quote, and the size check keeps a lone quote character from serving
// as both.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The file's lines; a file that is missing or cannot be read gives none.
IniText readForLookup(const std::filesystem::path& file) {
    std::string bytes;
    if (readFileNoFollow(file, bytes, kMaxIniFileBytes))
        return {};
    return IniText::split(bytes);
}

// Returns a copy, because the parsed views die with the local `text`. Takes no lock itself: the
// callers hold `profileMutex`, which is not recursive.
std::optional<std::string> lookup(std::string_view section, std::string_view key,
                                  const std::filesystem::path& file) {
    section = trim(section);
    key = trim(key);
    IniText text = readForLookup(file);
    size_t header = text.findSection(section);
    if (header == text.lines.size())
        return std::nullopt;
    size_t end = text.sectionEnd(header);
    for (size_t i = header + 1; i < end; ++i) {
        Line line = parseLine(text.lines[i]);
        if (line.kind == LineKind::Key && sameName(line.name, key))
            return std::string(unquote(line.value));
    }
    return std::nullopt;
}

// The explicit length of 3 makes the NUL part of the search set; a plain literal would end before
// it.
bool isOneLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Expects trimmed names, so that a key of blanks counts as empty and `front` sees the first real
// character. The characters refused are those that would make `parseLine` read the written line
// back differently.
bool isValidRequest(std::string_view section, const std::optional<std::string_view>& key,
                    const std::optional<std::string_view>& value) {
    if (section.empty() || !isOneLine(section) || section.find(']') != std::string_view::npos)
        return false;
    if (key) {
        if (key->empty() || !isOneLine(*key) || key->find('=') != std::string_view::npos ||
            key->front() == '[' || key->front() == ';')
            return false;
    }
    return !value || isOneLine(*value);
}

// Applies one write to the lines. False when nothing had to change (a delete of what is absent).
bool applyWrite(IniText& text, std::string_view section, const std::optional<std::string_view>& key,
                const std::optional<std::string_view>& value) {
    auto& lines = text.lines;
    size_t header = text.findSection(section);

    if (!key) {
        bool removed = false;
        while (header < lines.size()) {
            size_t end = text.sectionEnd(header);
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                        lines.begin() + static_cast<std::ptrdiff_t>(end));
            removed = true;
            // The lines after the erased section have moved up to `header`, so the search goes on
            // from there: with headers `[A]`, `[B]`, `[A]` alone, the second `[A]` is now found at
            // index 1.
            header = text.findSection(section, header);
        }
        return removed;
    }

    if (header == lines.size()) {
        if (!value)
            return false;
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::string(*key) + "=" + std::string(*value));
        return true;
    }

    size_t end = text.sectionEnd(header);
    // Starting at the header puts the first key of a section without keys directly below it. With
    // `[A]`, `x=1`, an empty line and `[B]`, adding `y` leaves `lastKey` at 1 and inserts at 2,
    // ahead of the empty line.
    size_t lastKey = header;
    bool changed = false;
    for (size_t i = header + 1; i < end;) {
        Line line = parseLine(lines[i]);
        if (line.kind == LineKind::Key && sameName(line.name, *key)) {
            if (!value) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                // The next line has moved into slot `i`, so `i` stays and `end` shrinks. The scan
                // goes on to remove duplicates, as a later one would otherwise become visible to
                // lookups.
                --end;
                changed = true;
                continue;
            }
            lines[i] = std::string(*key) + "=" + std::string(*value);
            return true;
        }
        if (line.kind == LineKind::Key)
            lastKey = i;
        ++i;
    }
    if (!value)
        return changed;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1),
                 std::string(*key) + "=" + std::string(*value));
    return true;
}

} // namespace

std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue,
                                    const std::filesystem::path& file) {
    std::lock_guard<std::mutex> hold(profileMutex());
    // A key present with an empty value gives an empty string, not the default.
    if (std::optional<std::string> value = lookup(section, key, file))
        return *value;
    while (!defaultValue.empty() && isBlank(defaultValue.back()))
        defaultValue.remove_suffix(1);
    return std::string(defaultValue);
}

int getPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::filesystem::path& file) {
    std::optional<std::string> value;
    {
        std::lock_guard<std::mutex> hold(profileMutex());
        value = lookup(section, key, file);
    }
    if (!value)
        return defaultValue;
    std::string_view digits = trim(*value);
    // `from_chars` accepts a minus but no plus, so `+5` must lose its sign to give 5. `+-5` keeps
    // the plus and so yields the default rather than -5.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    int number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc())
        return defaultValue;
    return number;
}

std::error_code writePrivateProfileString(std::string_view section,
                                          std::optional<std::string_view> key,
                                          std::optional<std::string_view> value,
                                          const std::filesystem::path& file) {
    section = trim(section);
    if (key)
        key = trim(*key);
    if (!isValidRequest(section, key, value))
        return std::make_error_code(std::errc::invalid_argument);

    std::lock_guard<std::mutex> hold(profileMutex());
    std::string bytes;
    std::error_code error = readFileNoFollow(file, bytes, kMaxIniFileBytes);
    // A missing file counts as empty so that the first write can create it. Any other failure ends
    // here, since going on would replace content that was never read.
    if (error && error != std::errc::no_such_file_or_directory)
        return error;
    IniText text = IniText::split(bytes);
    // No change is a success that skips the write, so deleting from a missing file does not create
    // it.
    if (!applyWrite(text, section, key, value))
        return {};
    return writeFileAtomically(file, text.join());
}

} // namespace platform
