#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// INI files read and written one key at a time: "[Section]" lines, "key=value" lines, ";"
// comment lines. Section and key names compare without regard to ASCII case and to blanks
// around them; values lose the blanks around them and one pair of matching quotes ('' or "").
// The first section of a name and, inside it, the first key of a name count. A write keeps
// every other line as it was, adds a missing key after the last key of its section and a
// missing section at the end of the file, and replaces the file atomically (never through a
// link). A file that does not exist or cannot be read reads as empty. Calls from several
// threads of the process are serialised.

// The largest INI file that is read; a larger one reads as empty and is not rewritten.
constexpr size_t kMaxIniFileBytes = 4u << 20;

// The value of `key` in `section`, or `defaultValue` without its trailing blanks when the file,
// the section or the key is missing.
std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue,
                                    const std::filesystem::path& file);

// The value of `key` as a decimal integer (an optional sign, then digits; whatever follows the
// digits is ignored), or `defaultValue` when the key is missing, empty, does not start with a
// number or does not fit in an int.
int getPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::filesystem::path& file);

// Sets `key` in `section` to `value`, making the file, the section and the key as needed.
// A `value` of nullopt deletes the key; a `key` of nullopt deletes every section of that name
// with all its keys. Deleting what is not there succeeds and leaves the file as it is. Names
// and values must be one line; a name must not be empty, a key must not hold '=' or start with
// '[' or ';', a section name must not hold ']' (EINVAL). An existing file that cannot be read
// is not rewritten.
std::error_code writePrivateProfileString(std::string_view section,
                                          std::optional<std::string_view> key,
                                          std::optional<std::string_view> value,
                                          const std::filesystem::path& file);

} // namespace platform
