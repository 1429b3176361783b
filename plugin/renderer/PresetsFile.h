#pragma once
// Render presets: named sets of render settings in the file "orvo.cfg" of the host's plug-in
// configuration folder, shared by all scenes, and the presets dialog (10011) of the System
// rollout's "Presets" button.
//
// A preset stores rollouts under the renderer's block index (1 to 14, the block of reference
// index + 3) with the block's local name as title, and each parameter of the block in
// declaration order by id, internal name and value. A rollout mask has bit i for block
// index i. Saving replaces the preset of the same name (the others keep their bytes; the new
// one goes to the end). The file is rewritten through an exclusively created temporary file
// beside it, renamed over it, under a lock that keeps two processes from rewriting it at once;
// a failure leaves the old file as it was. A file that cannot be read to its end is never
// rewritten.

#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/Window.h"

class ORender;

struct PresetsOutcome {
    bool ok = true;
    std::string message;  // what went wrong, or a warning
};

std::string presetsFilePath();

// The presets' names in file order; `problem` gets why the file could not be read to its end.
std::vector<std::string> listPresets(const std::string& path, std::string* problem = nullptr);
PresetsOutcome savePreset(const std::string& path, const std::string& name, uint32_t mask, ORender* r);
PresetsOutcome deletePreset(const std::string& path, const std::string& name);
PresetsOutcome loadPreset(const std::string& path, const std::string& name, uint32_t mask, ORender* r);

// The mask of every rollout the presets dialog offers (blocks 1 to 14).
uint32_t allPresetRollouts();
// The block index of a rollout title (its local name, case ignored); -1 for none.
int presetRolloutOfTitle(ORender* r, const std::string& title);

// Fills a list box with the blocks' local names (item data: the block index), all selected.
void listRollouts(ORender* r, HWND list);
// Runs dialog 10011 for the renderer, owned by the host's main window.
void openPresetsDialog(ORender* r);
INT_PTR presetsDlgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
