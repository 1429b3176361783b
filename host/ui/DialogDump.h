#pragma once
// Dumps of dialogs and rollup windows, as text for people and as JSON for programs: per
// panel its title, open state and category; per control its id, kind, text, enabled and
// visible state (and "outside" for a control beyond its dialog), value, items, selection and
// the parameter bound to it.

#include <string>

#include <nlohmann/json.hpp>

#include "host/ui/Window.h"

nlohmann::json DumpWindowJson(HWND root);
std::string DumpWindowText(HWND root);
