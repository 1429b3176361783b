/*
 * Builds the renderer's settings page from a table of rollouts plus About, and handles the
 * controls that the parameter maps do not bind. The constructor creates one map per row and gives
 * it a RendererDlgProc; DlgProc passes initialisation to initDialog and notifications to command.
 * Because the rollouts share this code, initDialog looks controls up by id and passes over those
 * its window lacks. Choices are written to the renderer's parameter blocks or to the renderer
 * itself, which is the state the rollouts share. DeleteThis records the open panels in
 * gOpenRollouts, destroys the maps and frees the page.
 */
#include "plugin/renderer/RendererParamDlg.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/render/RenderApi.h"
#include "host/core/ClassDesc.h"
#include "host/core/ClassDirectory.h"
#include "host/core/HostDebug.h"
#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "host/core/ParamBlock2.h"
#include "host/filter/FilterKernel.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Dialog.h"
#include "plugin/renderer/GBufferChannelTable.h"
#include "plugin/renderer/NodePropertiesDialog.h"
#include "plugin/renderer/ORender.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/renderer/PluginUi.h"
#include "plugin/renderer/PresetsFile.h"
#include "plugin/renderer/RendererParams.h"
#include "plugin/renderer/RendererTemplates.h"
#include "plugin/renderer/WebLinkControl.h"

using namespace rparam;

// A row's position is both its slot in maps_ and its bit in gOpenRollouts, so moving a row also
// changes which rollout the starting value opens. The first number is passed to GetReference and
// is not the row index: row 0 shows reference 17.
const RolloutRow kRolloutTable[kRolloutRows] = {
    {17, kDlgOverrideOutput, "Override output settings"},
    {16, kDlgGlobalSwitches, "Global switches"},
    {4, kDlgImageSampler, "Image sampler (Antialiasing)"},
    {5, kDlgDOF, "Depth of field/Antialiasing filter"},
    {6, kDlgGI, "Indirect illumination (GI)"},
    {7, kDlgGIAdvanced, "Advanced irradiance map parameters"},
    {15, kDlgGlobalPhotonMap, "Global photon map"},
    {8, kDlgCaustics, "Caustics"},
    {9, kDlgEnvironment, "Environment"},
    {10, kDlgMotionBlur, "Motion blur"},
    {14, kDlgQMC, "QMC Sampler"},
    {11, kDlgGBuffer, "G-Buffer/Color mapping"},
    {12, kDlgCamera, "Camera"},
    {13, kDlgSystem, "System"},
};

namespace {

// One bit per row of kRolloutTable: 0x4 is bit 2, the third row. It lives at file scope so that it
// outlasts the page object that updates it.
uint32_t gOpenRollouts = 0x4;

// Pairs of shown text and pattern, each ended by a NUL, and the whole list ended by one more. The
// written final NUL and the literal's own terminator give that double end; without the written one
// the dialog would read on past the string.
constexpr const char kIrradianceFilter[] = "Irradiance map (*.ovmap)\0*.ovmap\0All files(*.*)\0*.*\0";
constexpr const char kPhotonFilter[] = "Photon map (*.ovpmap)\0*.ovpmap\0All files (*.*)\0*.*\0";
constexpr const char kRawImageFilter[] = "Orvo image files(*.ovimg)\0*.ovimg\0All files(*.*)\0*.*\0";

// The product's and its maker's web sites, shown by the About rollout.
const char* const kProductSite = "https://orvo.example.org/";
const char* const kMakerSite = "https://www.example.org/";

// The position in each of these lists is the number stored in the parameter, so reordering entries
// changes what stored settings mean. Here 3 is "Medium", and the same number is handed to
// applyIrradiancePreset.
const char* const kPresetNames[] = {"Custom", "Very low", "Low", "Medium", "Medium - animation",
                                    "High", "High - animation", "Very high"};
const char* const kInterpolationTypes[] = {"Weighted average", "Least squares fit",
                                           "Delone triangulation", "Least squares w/ Voronoi weights"};
const char* const kLookupTypes[] = {"Nearest quad-balanced", "Nearest", "Precalc'd overlapping"};
// Six entries for the range 0 to 5 of camera_type; a longer list needs a wider range in
// cameraParams.
const char* const kCameraTypes[] = {"Standard", "Spherical", "Cylindrical (point)",
                                    "Cylindrical (ortho)", "Box", "Fish eye"};
const char* const kColorMappingTypes[] = {"Linear multiply", "Exponential"};
const char* const kPreshadeTypes[] = {"Unchanged", "Cross", "Fields", "Darken"};
const char* const kDivisionTypes[] = {"Region W/H", "Region Count"};
const char* const kJustifyTypes[] = {"Left", "Center", "Right"};

// Taking the array by reference lets the compiler work out N, so no count has to be kept in step
// with the list. A window without the control is left alone, which lets initDialog call this for
// any rollout.
template <size_t N>
void fillCombo(HWND hWnd, int id, const char* const (&items)[N], int selection) {
    HWND c = GetDlgItem(hWnd, id);
    if (!c)
        return;
    // Emptied first so that a repeated initialisation does not append the list a second time.
    SendMessage(c, CB_RESETCONTENT, 0, 0);
    for (const char* s : items)
        SendMessage(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessage(c, CB_SETCURSEL, WPARAM(selection), 0);
}

// Gives CB_ERR, which is -1, when the combo box has no selection.
int comboSelection(HWND hWnd, int id) { return int(SendDlgItemMessage(hWnd, id, CB_GETCURSEL, 0, 0)); }

// A file dialog on a parameter's name; the chosen name, or nothing when cancelled.
bool fileDialog(HWND hWnd, bool save, const char* filter, int filterIndex, const char* title,
                const char* defExt, DWORD flags, IParamBlock2* pb, ParamID id, std::string& out) {
    // The buffer starts as zeros and at most 511 bytes are copied in, so the text stays terminated
    // whatever the parameter holds; a longer name is cut.
    char name[512] = {};
    if (pb) {
        std::string current = pb->GetStr(id);
        std::strncpy(name, current.c_str(), sizeof name - 1);
    }
    OPENFILENAME ofn;
    ofn.hwndOwner = hWnd;
    ofn.hInstance = pluginModuleHandle();
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = DWORD(filterIndex);
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.lpstrTitle = title;
    ofn.Flags = flags;
    ofn.lpstrDefExt = defExt;
    // On cancel or failure out keeps its former value, and the callers then write nothing to the
    // parameter.
    if (!(save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn)))
        return false;
    out = name;
    return true;
}

TimeValue now() { return GetCOREInterface()->GetTime(); }

} // namespace

uint32_t openRolloutMemory() { return gOpenRollouts; }

// ---- the page ----

RendererParamDlg::RendererParamDlg(ORender* renderer, IRendParams* ip) : renderer_(renderer), ip_(ip) {
    ensurePluginUi();
    // Cleared before the rollouts are made; initDialog records a new link in the window that has
    // control 685.
    renderer->setWebLink(nullptr);
    HINSTANCE module = pluginModuleHandle();
    for (int i = 0; i < kRolloutRows; i++) {
        // The cast gives null when the reference is not a parameter block, and the map is then
        // created with a null block.
        IParamBlock2* pb = dynamic_cast<IParamBlock2*>(renderer->GetReference(kRolloutTable[i].reference));
        // Bit i decides the initial state. With 0x4, row 2 gives (4 >> 2) & 1 = 1 and flags 0, so
        // it opens; row 0 gives 0 and starts closed.
        const DWORD flags = (gOpenRollouts >> i) & 1 ? 0 : APPENDROLL_CLOSED;
        maps_[i] = CreateRParamMap2(0, pb, ip, module, kRolloutTable[i].dialog, kRolloutTable[i].title,
                                    flags, nullptr, ROLLUP_CAT_STANDARD);
        // Each map gets a procedure object of its own. RendererDlgProc deletes itself in its
        // DeleteThis, so one object must not be shared between maps.
        if (maps_[i])
            maps_[i]->SetUserDlgProc(new RendererDlgProc(renderer));
    }
    // About takes the slot after the table rows, index 14. It has no bit in gOpenRollouts, so it
    // starts closed on each new page.
    IParamBlock2* about = renderer->block(kBlockAbout);
    maps_[kRolloutRows] = CreateRParamMap2(0, about, ip, module, kDlgAbout, "About Orvo",
                                           APPENDROLL_CLOSED, nullptr, ROLLUP_CAT_STANDARD);
    if (maps_[kRolloutRows])
        maps_[kRolloutRows]->SetUserDlgProc(new RendererDlgProc(renderer));
}

// The destructor is private, so code outside the class ends a page through this call and must not
// use the pointer afterwards.
void RendererParamDlg::DeleteThis() {
    for (int i = 0; i < kRolloutRows; i++) {
        if (!maps_[i])
            continue;
        // Asked while the map still has its window, so before DestroyRParamMap2. Bits are added
        // and not removed: an open row 4 turns 0x4 into 0x4 | 0x10 = 0x14, and closing it later
        // leaves the bit set.
        if (IsRollupPanelOpen(maps_[i]->GetHWnd()))
            gOpenRollouts |= 1u << i;
        DestroyRParamMap2(maps_[i]);
        maps_[i] = nullptr;
    }
    if (maps_[kRolloutRows])
        DestroyRParamMap2(maps_[kRolloutRows]);
    maps_[kRolloutRows] = nullptr;
    // The renderer holds the pointer to the link, so it is reset after the destroy; otherwise
    // webLink() would go on handing out a dead pointer.
    if (WebLinkControl* link = renderer_->webLink()) {
        WebLinkControl::destroy(link);
        renderer_->setWebLink(nullptr);
    }
    delete this;
}

// ---- helpers ----

void showIrradianceMapInfo(HWND hWnd) {
    if (!GetDlgItem(hWnd, 610))
        return;
    int samples = 0;
    unsigned bytes = 0;
    getIrradianceMapInfo(samples, bytes);
    char text[256];
    // One MB is counted as 1048576 bytes, so 1572864 bytes are shown as 1.5 MB.
    std::snprintf(text, sizeof text, "Irradiance map has %i samples\nIrradiance map takes %u bytes\n(%.1f MB)",
                  samples, bytes, double(bytes) / 1048576.0);
    SetDlgItemText(hWnd, 610, text);
}

void showPhotonMapInfo(HWND hWnd) {
    if (!GetDlgItem(hWnd, 720))
        return;
    int samples = 0;
    unsigned bytes = 0;
    getPhotonMapInfo(samples, bytes);
    char text[256];
    std::snprintf(text, sizeof text, "Photon map has %i samples\nPhoton map takes %u bytes\n(%.1f MB)", samples,
                  bytes, double(bytes) / 1048576.0);
    SetDlgItemText(hWnd, 720, text);
}

void showFileNameLabel(HWND hWnd, int labelId, IParamBlock2* pb, ParamID id) {
    std::string name = pb ? pb->GetStr(id) : std::string();
    SetDlgItemText(hWnd, labelId, name.empty() ? "<None>" : name.c_str());
}

// Asks before an existing file is overwritten. The callers in command switch auto-save on when
// this gives 1, so a cancelled dialog leaves the switch, the parameter and the label as they were.
int chooseAutoSaveFile(HWND hWnd, int labelId, IParamBlock2* pb, ParamID id, const char* filter,
                       const char* defExt, const char* title) {
    std::string name;
    if (!fileDialog(hWnd, true, filter, 1, title, defExt, OFN_OVERWRITEPROMPT, pb, id, name))
        return 0;
    if (pb)
        pb->SetValue(id, now(), name);
    SetDlgItemText(hWnd, labelId, name.empty() ? "<None>" : name.c_str());
    return 1;
}

int enableDlgItems(HWND hWnd, IParamMap2* map, BOOL on, const int* controls, int numControls,
                   const ParamID* params, int numParams) {
    // The null test sits in the loop condition, so a caller with no controls to list can pass
    // null; the parameter list and the map are treated the same way below.
    for (int i = 0; controls && i < numControls; i++)
        if (HWND c = GetDlgItem(hWnd, controls[i]))
            EnableWindow(c, on);
    for (int i = 0; map && params && i < numParams; i++)
        map->Enable(params[i], on);
    return numParams;
}

int enableDlgItems(HWND hWnd, IParamMap2* map, BOOL on, std::initializer_list<int> controls,
                   std::initializer_list<ParamID> params) {
    return enableDlgItems(hWnd, map, on, controls.begin(), int(controls.size()), params.begin(),
                          int(params.size()));
}

// ---- the dialog procedure ----

void RendererDlgProc::selectIrradiancePreset(HWND hWnd) {
    // Takes the number from the block and not from the combo box, so the selection shows what is
    // really stored. Without a GI block the selection stays as it is.
    if (IParamBlock2* gi = renderer_->block(kBlockGI))
        SendDlgItemMessage(hWnd, 885, CB_SETCURSEL, WPARAM(gi->GetInt(gi_irradmap_preset)), 0);
}

// The low word of wParam is the control id and the high word the notification code. A WM_COMMAND
// is answered with 1 even when command has no case for the id; 0 marks the messages that are not
// handled here.
INT_PTR RendererDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        initDialog(hWnd, map);
        return 1;
    case WM_COMMAND:
        command(hWnd, map, LOWORD(wParam), HIWORD(wParam));
        return 1;
    case WM_DESTROY: return 1;
    default: return 0;
    }
}

// Lists the filter classes found in the host's class directory and selects the one whose class id
// equals that of the renderer's kernel. Each item carries its ClassDesc pointer as item data, from
// which chooseFilter later creates the kernel.
void RendererDlgProc::fillFilterCombo(HWND hWnd, IParamMap2* map) {
    HWND combo = GetDlgItem(hWnd, 266);
    if (!combo)
        return;
    SendMessage(combo, CB_RESETCONTENT, 0, 0);
    DebugPrint("\nListing aa filters:\n");
    FilterKernel* current = renderer_->filterKernel();
    int selected = -1;
    for (ClassDesc* cd : ClassDirectory::instance().classes(FILTER_KERNEL_CLASS_ID, true)) {
        const char* name = cd->ClassName() ? cd->ClassName() : "";
        DebugPrint("%s\n", name);
        int item = int(SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name)));
        SendMessage(combo, CB_SETITEMDATA, WPARAM(item), reinterpret_cast<LPARAM>(cd));
        if (current && current->ClassID() == cd->ClassID())
            selected = item;
    }
    DebugPrint("End of aa filters\n");
    if (selected >= 0) {
        SendMessage(combo, CB_SETCURSEL, WPARAM(selected), 0);
    } else {
        // Reached when there is no kernel or its class is not in the list. The parameters A to C
        // then have nothing to describe, so their controls are hidden and their labels blanked.
        for (ParamID id : {filterParamA, filterParamB, filterParamC})
            map->Show(id, FALSE);
        for (int label : {300, 301, 302})
            SetDlgItemText(hWnd, label, "");
    }
}

// Runs for whichever rollout is being initialised, so it tries the controls of all of them and
// works on those this window has. A missing block reads as 0 through get, which selects the first
// entry of a list.
void RendererDlgProc::initDialog(HWND hWnd, IParamMap2* map) {
    IParamBlock2* gi = renderer_->block(kBlockGI);
    IParamBlock2* adv = renderer_->block(kBlockGIAdvanced);
    IParamBlock2* sys = renderer_->block(kBlockSystem);
    IParamBlock2* gbuf = renderer_->block(kBlockGBuffer);
    IParamBlock2* cam = renderer_->block(kBlockCamera);
    IParamBlock2* caus = renderer_->block(kBlockCaustics);
    IParamBlock2* gpm = renderer_->block(kBlockGlobalPhotonMap);
    auto get = [](IParamBlock2* pb, ParamID id) { return pb ? pb->GetInt(id) : 0; };

    fillCombo(hWnd, 939, kJustifyTypes, get(sys, frameStamp_justify));
    fillCombo(hWnd, 885, kPresetNames, get(gi, gi_irradmap_preset));
    fillCombo(hWnd, 780, kColorMappingTypes, get(gbuf, colorMapping_type));
    fillCombo(hWnd, 619, kCameraTypes, get(cam, camera_type));

    // The renderer keeps the pointer so that RendererParamDlg::DeleteThis can destroy the link
    // with the page. When create gives null, no addresses are added.
    if (HWND picture = GetDlgItem(hWnd, 685)) {
        WebLinkControl* link = WebLinkControl::create(picture, 153);
        renderer_->setWebLink(link);
        if (link) {
            link->addLink(2, 241, 157, 12, kProductSite);
            link->addLink(4, 255, 198, 12, kMakerSite);
        }
    }

    if (HWND list = GetDlgItem(hWnd, 615)) {
        SendMessage(list, LB_RESETCONTENT, 0, 0);
        const int mask = get(gbuf, gbuffer_channelMask);
        // The region bit is stored with the item, so command can rebuild the mask from the items
        // without relying on their order. An item starts selected when its bit is set in
        // gbuffer_channelMask.
        for (const GBufferChannelRow& row : kGBufferChannelTable) {
            int item = int(SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.text)));
            SendMessage(list, LB_SETITEMDATA, WPARAM(item), row.regionBit);
            if (mask & row.regionBit)
                SendMessage(list, LB_SETSEL, TRUE, item);
        }
    }

    showIrradianceMapInfo(hWnd);
    showPhotonMapInfo(hWnd);

    // Without a NetBeginSequence entry no distributed sequence can be started, so a stored switch
    // is turned off here.
    if (!renderer_->net().NetBeginSequence && sys && sys->GetInt(system_networkRender))
        sys->SetValue(system_networkRender, now(), 0);

    // The file name labels are not bound to their parameters, so they are filled here and again
    // whenever a dialog changes a name.
    if (GetDlgItem(hWnd, 708)) {
        std::string name = caus ? caus->GetStr(caustics_loadFileName) : "";
        SetDlgItemText(hWnd, 708, name.empty() ? "<None>" : name.c_str());
    }
    if (GetDlgItem(hWnd, 601))
        showFileNameLabel(hWnd, 601, adv, gi_irradmap_autosaveFileName);
    if (GetDlgItem(hWnd, 862))
        showFileNameLabel(hWnd, 862, gpm, photonMap_autosaveFileName);
    if (GetDlgItem(hWnd, 724))
        showFileNameLabel(hWnd, 724, caus, caustics_autosaveFileName);

    fillCombo(hWnd, 916, kInterpolationTypes, get(adv, gi_irradmap_interpolationType));
    fillCombo(hWnd, 897, kLookupTypes, get(adv, gi_irradmap_simpleLookup));

    // The cached values are loaded from the block first, because the combo boxes for preshade,
    // region order and division show the cache and not the block.
    renderer_->cachePreshade(get(sys, pb_preshade));
    fillCombo(hWnd, 472, kPreshadeTypes, renderer_->cachedPreshade());
    renderer_->cacheRegionSettings(get(sys, pb_rsseqtype), get(sys, pb_rsxymeans));

    if (HWND seq = GetDlgItem(hWnd, 470)) {
        SendMessage(seq, CB_RESETCONTENT, 0, 0);
        // The names come from the renderer's own list, so an item's index is also its index in
        // that list and the number stored in pb_rsseqtype.
        RegionSequenceList& orders = renderer_->regionSequences();
        for (int i = 0; i < orders.count(); i++) {
            char name[50] = {};
            orders.at(i)->getName(name, sizeof name);
            SendMessage(seq, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        }
        SendMessage(seq, CB_SETCURSEL, WPARAM(renderer_->cachedRegionSequence()), 0);
    }
    fillCombo(hWnd, 469, kDivisionTypes, renderer_->cachedRegionDivision());

    fillFilterCombo(hWnd, map);
    renderer_->updateControls(hWnd, map);
}

// Replaces the renderer's filter kernel with a new instance of the selected class. No selection,
// or an item without a class, changes nothing.
void RendererDlgProc::chooseFilter(HWND hWnd, IParamMap2* map) {
    HWND combo = GetDlgItem(hWnd, 266);
    const int item = int(SendMessage(combo, CB_GETCURSEL, 0, 0));
    if (item < 0)
        return;
    auto* cd = reinterpret_cast<ClassDesc*>(SendMessage(combo, CB_GETITEMDATA, WPARAM(item), 0));
    if (!cd)
        return;
    // The new object is taken as an Animatable first. dynamic_cast can then test whether it is a
    // FilterKernel, and an object of another type can still be released through DeleteThis.
    auto* made = static_cast<Animatable*>(CreateInstance(FILTER_KERNEL_CLASS_ID, cd->ClassID()));
    auto* kernel = dynamic_cast<FilterKernel*>(made);
    if (!kernel) {
        // The old kernel stays: a render without a filter is not what the user chose either.
        if (made)
            made->DeleteThis();
        DebugPrint("Could not create the filter kernel \"%s\"; the previous one is kept.\n", cd->ClassName());
    } else {
        kernel->SetAutoDelete(true);
        renderer_->setFilterKernel(kernel);
    }
    // Runs on both paths, so the filter controls are refreshed whether the kernel is new or the
    // old one was kept.
    renderer_->updateFilterControls(hWnd, map);
}

// Handles the commands of all rollouts, chosen by control id. The code is tested too, because a
// control also reports such things as focus changes and opened lists, which must not write a
// parameter.
void RendererDlgProc::command(HWND hWnd, IParamMap2* map, int id, int code) {
    IParamBlock2* gi = renderer_->block(kBlockGI);
    IParamBlock2* adv = renderer_->block(kBlockGIAdvanced);
    IParamBlock2* sys = renderer_->block(kBlockSystem);
    IParamBlock2* caus = renderer_->block(kBlockCaustics);
    IParamBlock2* gpm = renderer_->block(kBlockGlobalPhotonMap);
    IParamBlock2* out = renderer_->block(kBlockOverrideOutput);
    const TimeValue t = now();
    const bool click = code == BN_CLICKED;
    // CBN_SELENDOK says that the user accepted an item, CBN_SELCHANGE that the selection changed.
    // Setting a selection with CB_SETCURSEL sends neither, so filling the lists in initDialog does
    // not lead back here.
    const bool selEnd = code == CBN_SELENDOK;
    const bool selChange = code == CBN_SELCHANGE;  // also LBN_SELCHANGE
    std::string name;
    switch (id) {
    case 997:
        if (fileDialog(hWnd, true, kRawImageFilter, 0, "Orvo image file", "ovimg", 0, out, output_rawfilename, name))
            out->SetValue(output_rawfilename, t, name);
        break;
    case 266:
        if (selEnd)
            chooseFilter(hWnd, map);
        break;
    case 452:
        if (renderer_->net().NetEdit)
            renderer_->net().NetEdit();
        break;
    case 593:
        if (click && fileDialog(hWnd, false, kIrradianceFilter, 1, "Choose irradiance map file", "ovmap", 0,
                                adv, gi_irradmap_loadFileName, name)) {
            adv->SetValue(gi_irradmap_loadFileName, t, name);
            // The name is shown by edit box 20085, which is bound to the parameter, so the map is
            // told to refresh it and no label is set.
            map->Invalidate(gi_irradmap_loadFileName);
        }
        break;
    case 594:
        if (click && fileDialog(hWnd, true, kIrradianceFilter, 1, "Save irradiance map", "ovmap",
                                OFN_OVERWRITEPROMPT, adv, gi_irradmap_saveFileName, name)) {
            // The name is stored before the map is written, so the next dialog starts with the
            // same file.
            adv->SetValue(gi_irradmap_saveFileName, t, name);
            if (!name.empty())
                saveIrradianceMap(name.c_str());
        }
        break;
    case 599:
        if (click && MessageBox(hWnd, "Do you want to clear the irradiance map?", "Orvo", MB_YESNO) == IDYES) {
            resetIrradianceMap();
            showIrradianceMapInfo(hWnd);
        }
        break;
    case 712:
        if (click && fileDialog(hWnd, false, kPhotonFilter, 1, "Choose photon map file", "ovpmap", 0, caus,
                                caustics_loadFileName, name)) {
            caus->SetValue(caustics_loadFileName, t, name);
            // caustics_loadFileName has no bound control, so its label is set by hand, unlike the
            // global photon map's name, which goes through Invalidate.
            SetDlgItemText(hWnd, 708, name.empty() ? "<None>" : name.c_str());
        }
        break;
    case 695:
        if (click && fileDialog(hWnd, true, kPhotonFilter, 1, "Save photon map", "ovpmap", OFN_OVERWRITEPROMPT,
                                caus, caustics_saveFileName, name)) {
            caus->SetValue(caustics_saveFileName, t, name);
            if (!name.empty())
                savePhotonMap(name.c_str());
        }
        break;
    case 856:
        if (click && fileDialog(hWnd, false, kPhotonFilter, 1, "Choose photon map file", "ovpmap", 0, gpm,
                                photonMap_loadFileName, name)) {
            gpm->SetValue(photonMap_loadFileName, t, name);
            map->Invalidate(photonMap_loadFileName);
        }
        break;
    case 853:
        if (click && fileDialog(hWnd, true, kPhotonFilter, 1, "Save photon map", "ovpmap", OFN_OVERWRITEPROMPT,
                                gpm, photonMap_saveFileName, name)) {
            gpm->SetValue(photonMap_saveFileName, t, name);
            if (!name.empty())
                saveGlobalPhotonMap(name.c_str());
        }
        break;
    case 596:
        if (click && chooseAutoSaveFile(hWnd, 601, adv, gi_irradmap_autosaveFileName, kIrradianceFilter, "ovmap",
                                        "Auto save irradiance map"))
            adv->SetValue(gi_irradmap_autoSave, t, 1);
        break;
    case 879:
        if (click && chooseAutoSaveFile(hWnd, 862, gpm, photonMap_autosaveFileName, kPhotonFilter, "ovpmap",
                                        "Auto save global photon map"))
            gpm->SetValue(photonMap_autoSave, t, 1);
        break;
    case 727:
        if (click && chooseAutoSaveFile(hWnd, 724, caus, caustics_autosaveFileName, kPhotonFilter, "ovpmap",
                                        "Auto save caustics photon map"))
            caus->SetValue(casutics_autoSave, t, 1);
        break;
    case 470:
        if (selChange) {
            // The renderer caches order and division as a pair, so the half that did not change is
            // passed back in.
            renderer_->cacheRegionSettings(comboSelection(hWnd, 470), renderer_->cachedRegionDivision());
            sys->SetValue(pb_rsseqtype, t, renderer_->cachedRegionSequence());
        }
        break;
    case 469:
        if (selChange) {
            renderer_->cacheRegionSettings(renderer_->cachedRegionSequence(), comboSelection(hWnd, 469));
            sys->SetValue(pb_rsxymeans, t, renderer_->cachedRegionDivision());
        }
        break;
    case 472:
        if (selChange) {
            renderer_->cachePreshade(comboSelection(hWnd, 472));
            sys->SetValue(pb_preshade, t, renderer_->cachedPreshade());
        }
        break;
    case 916:
        if (selEnd)
            adv->SetValue(gi_irradmap_interpolationType, t, comboSelection(hWnd, 916));
        break;
    case 897:
        if (selEnd)
            adv->SetValue(gi_irradmap_simpleLookup, t, comboSelection(hWnd, 897));
        break;
    case 619:
        if (selEnd)
            renderer_->block(kBlockCamera)->SetValue(camera_type, t, comboSelection(hWnd, 619));
        break;
    case 780:
        if (selEnd)
            renderer_->block(kBlockGBuffer)->SetValue(colorMapping_type, t, comboSelection(hWnd, 780));
        break;
    case 615:
        if (code == LBN_SELCHANGE) {
            HWND list = GetDlgItem(hWnd, 615);
            // The mask is built from zero at each change, so deselected rows drop out, and so does
            // a stored bit that has no row in the list. LB_GETSEL gives a positive number for a
            // selected item, 0 for others and -1 on error, hence the test for more than 0.
            int mask = 0;
            const int n = int(SendMessage(list, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; i++)
                if (SendMessage(list, LB_GETSEL, WPARAM(i), 0) > 0)
                    mask |= int(SendMessage(list, LB_GETITEMDATA, WPARAM(i), 0));
            renderer_->block(kBlockGBuffer)->SetValue(gbuffer_channelMask, t, mask);
        }
        break;
    case 618:
        // Modal, so the call returns when the dialog closes. The object and light dialogs share
        // nodePropertiesDlgProc; the last argument tells it which of the two it serves.
        DialogBoxParam(pluginModuleHandle(), kDlgObjectProperties, GetCOREInterface()->GetMainHWnd(),
                       nodePropertiesDlgProc, reinterpret_cast<LPARAM>(&objectPropertiesDialog()));
        break;
    case 629:
        DialogBoxParam(pluginModuleHandle(), kDlgLightProperties, GetCOREInterface()->GetMainHWnd(),
                       nodePropertiesDlgProc, reinterpret_cast<LPARAM>(&lightPropertiesDialog()));
        break;
    case 802: {
        // The dialog opens on the current stamp font and writes the choice back into font. A
        // cancelled dialog leaves the renderer's font alone.
        LOGFONT font = renderer_->stampFontAsLogFont();
        CHOOSEFONT cf;
        cf.hwndOwner = hWnd;
        cf.lpLogFont = &font;
        cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
        if (ChooseFont(&cf))
            renderer_->setStampFont(font);
        break;
    }
    case 885:
        if (selEnd) {
            const int preset = comboSelection(hWnd, 885);
            // The order matters: selectIrradiancePreset reads the block, so before SetValue it
            // would put the combo box back on the old number.
            renderer_->applyIrradiancePreset(preset);
            gi->SetValue(gi_irradmap_preset, t, preset);
            selectIrradiancePreset(hWnd);
        }
        break;
    case 894:
        // Box 894 is bound to vfb_enable and box 896 to vfb_showorvo. This case and the next tie
        // them together: clearing 894 also switches vfb_showorvo off, and ticking 896 also
        // switches vfb_enable on.
        if (IsDlgButtonChecked(hWnd, 894) == BST_UNCHECKED)
            sys->SetValue(vfb_showorvo, t, 0);
        break;
    case 896:
        if (IsDlgButtonChecked(hWnd, 896) == BST_CHECKED)
            sys->SetValue(vfb_enable, t, 1);
        break;
    case 939:
        if (selEnd)
            sys->SetValue(frameStamp_justify, t, comboSelection(hWnd, 939));
        break;
    case 20086:
        if (click)
            openPresetsDialog(renderer_);
        break;
    default: break;
    }
}
