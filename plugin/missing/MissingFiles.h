#pragma once
// The missing-files check: before a sequence starts, the renderer looks for the files the
// scene needs for rendering that cannot be found (bitmaps of materials and maps, files of
// atmospherics, render effects and environment maps), lists each with the object that
// refers to it, and lets the user go on or cancel the render.
//
// The walk visits the scene tree from the root, depth first, parents before children; each
// node and, through its references, everything it reaches is asked for its own missing files
// (FILE_ENUM_RENDER | FILE_ENUM_MISSING_ONLY | FILE_ENUM_DONT_RECURSE |
// FILE_ENUM_CHECK_AWORK1). Then the sequence's atmosphere, render effect, environment map and
// the renderer's two environment overrides (unless they are the environment map). Every
// object is asked at most once per check, so a shared object's files are listed under the
// first referrer that reached it. The walk keeps its own visited set and its own stack (deep
// reference chains cannot exhaust the thread's stack) and clears the host's visited marks
// of every object it asked, however it ends. Host's thread only.

#include <string>
#include <vector>

#include "host/core/NameEnumCallback.h"
#include "host/ui/Window.h"

struct SequenceData;
class Console;
class IParamBlock2;

struct MissingFileEntry {
    std::string referrer;
    std::string fileName;
};

// Collects the files an enumeration reports, each with the current referrer.
class MissingFilesCollector : public NameEnumCallback {
public:
    void RecordName(const char* name) override;

    std::string referrer;
    std::vector<MissingFileEntry> entries;
};

// Empties the collector's list and fills it from the scene of `sd`; 1 when at least one file
// is missing, else 0.
int collectMissingFiles(MissingFilesCollector& collector, const SequenceData& sd);

// The dialog's record: the check box's state goes into checkAgain when it closes.
struct MissingFilesDialogData {
    int unused = 0;
    const std::vector<MissingFileEntry>* list = nullptr;
    int checkAgain = 1;
};

// The dialog's template id, and its controls.
constexpr int kDlgMissingFiles = 171;
constexpr int kMissingList = 1170;
constexpr int kMissingCheckAgain = 1171;
constexpr int kMissingContinue = 1;
constexpr int kMissingCancel = 2;
constexpr int kMissingCopy = 4;

void registerMissingFilesTemplate(HINSTANCE module);
INT_PTR missingFilesDlgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The text "Copy list to clipboard" puts on the clipboard: "%s\t%s\r\n" of referrer and file
// name per entry.
std::string missingFilesText(const std::vector<MissingFileEntry>& list);

// The check of the renderer's Open: logs the list on `console` and the host's debug output
// and, unless the host is a network render server, shows the dialog; its check box is stored
// into `checkmissfiles` of `system` and "Cancel render" sets the console's abort flag.
void checkMissingFiles(Console& console, IParamBlock2* system, const SequenceData& sd,
                       bool netServer);
