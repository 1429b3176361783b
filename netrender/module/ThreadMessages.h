#pragma once
// Thread messages of the manager update thread, which owns the settings window.

#include <cstdint>

namespace netrender {

constexpr std::uint32_t WM_OPENSETTINGS = 0x8104;
constexpr std::uint32_t WM_SHOWSETTINGS = 0x8105;
// wParam: the server index whose row changed, or -1 for the whole list (then saved).
constexpr std::uint32_t WM_REFRESHSERVERS = 0x8106;

} // namespace netrender
