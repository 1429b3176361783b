#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// The user's folders for this program. Each is computed from the environment on every call and
// not created; `ensurePrivateDir` makes one before use. Relative values of the XDG variables
// are ignored, as the XDG rules say. Empty when no home folder can be found.

// $XDG_CONFIG_HOME/orvo, else ~/.config/orvo.
std::filesystem::path userConfigDir();

// $XDG_STATE_HOME/orvo, else ~/.local/state/orvo: logs and other files that outlive a run.
std::filesystem::path userStateDir();

// orvo-<user id> in $TMPDIR (when absolute), else in /tmp. The name is predictable in a shared
// folder, so it must go through `ensurePrivateDir`, which refuses a folder someone else made.
std::filesystem::path userTempDir();

// Makes `dir` and its missing parents (new ones with mode 0700), then checks that `dir` is a
// real folder (not a link) owned by this user and not writable by others. An error when it
// cannot be made or fails the checks.
std::error_code ensurePrivateDir(const std::filesystem::path& dir);

} // namespace platform
