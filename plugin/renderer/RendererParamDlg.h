#pragma once
// The renderer's page in the host's render settings: fourteen rollouts, one per parameter
// block but the legacy one, and the About rollout, all run by one dialog procedure.
//
// The parameter maps keep the bound controls in step with the blocks; RendererDlgProc fills
// and reads the combo boxes and the G-buffer list, answers the buttons (map files, reset,
// filter kernel, font, distributed rendering, properties dialogs, presets) and writes the map
// information. Which controls are usable is decided by ORender::updateControls, run at the
// end of every rollout's initialisation.
//
// Which rollouts are open is remembered for as long as the plug-in is loaded: a rollout that
// was open when a page went is created open in every later page.

#include <cstdint>
#include <initializer_list>

#include "host/render/RendParamDlg.h"
#include "host/ui/ParamMap2.h"

class ORender;

constexpr int kRolloutRows = 14;

// One row of the rollout table: the renderer reference of the block, its dialog and title.
struct RolloutRow {
    int reference;
    int dialog;
    const char* title;
};
extern const RolloutRow kRolloutTable[kRolloutRows];

// Bit i for row i; starts as 0x4 (the image sampler).
uint32_t openRolloutMemory();

class RendererParamDlg : public RendParamDlg {
public:
    RendererParamDlg(ORender* renderer, IRendParams* ip);
    void AcceptParams() override {}
    void RejectParams() override {}
    void DeleteThis() override;

    // The map of row i (0 to 13), or of the About rollout for kRolloutRows.
    IParamMap2* map(int row) const { return row >= 0 && row <= kRolloutRows ? maps_[row] : nullptr; }

private:
    ~RendererParamDlg() override = default;

    ORender* renderer_;
    IRendParams* ip_;
    IParamMap2* maps_[kRolloutRows + 1] = {};
};

class RendererDlgProc : public ParamMap2UserDlgProc {
public:
    explicit RendererDlgProc(ORender* renderer) : renderer_(renderer) {}
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM lParam) override;
    void DeleteThis() override { delete this; }

    // Selects item gi_irradmap_preset of combo box 885 of the rollout.
    void selectIrradiancePreset(HWND hWnd);

private:
    void initDialog(HWND hWnd, IParamMap2* map);
    void command(HWND hWnd, IParamMap2* map, int id, int code);
    void fillFilterCombo(HWND hWnd, IParamMap2* map);
    void chooseFilter(HWND hWnd, IParamMap2* map);

    ORender* renderer_;
};

// Writes the map information of the core into controls 610 and 720 of the rollout.
void showIrradianceMapInfo(HWND hWnd);
void showPhotonMapInfo(HWND hWnd);
// Sets the label to the string parameter, or "<None>" when it is missing or empty.
void showFileNameLabel(HWND hWnd, int labelId, IParamBlock2* pb, ParamID id);
// A save-file dialog for an auto-save file; 1 when a file was chosen (the parameter and the
// label then show it), else 0.
int chooseAutoSaveFile(HWND hWnd, int labelId, IParamBlock2* pb, ParamID id, const char* filter,
                       const char* defExt, const char* title);
// Enables or disables the listed controls of the window and the listed parameters' controls
// through the map (ids the map does not hold and missing controls are skipped); answers the
// parameter count.
int enableDlgItems(HWND hWnd, IParamMap2* map, BOOL on, const int* controls, int numControls,
                   const ParamID* params, int numParams);
int enableDlgItems(HWND hWnd, IParamMap2* map, BOOL on, std::initializer_list<int> controls,
                   std::initializer_list<ParamID> params);
