/*
 * Builds dialog templates as plain data and registers them with the host. A static table lists,
 * per rollout, the controls that show no parameter; the rest are read from the rollout's parameter
 * block while its template is built. rolloutTemplate sends both kinds through one Layout, table
 * rows first, so a control's position follows from its place in the table or in the block. The
 * presets dialog takes no part in this and has its rectangles written out.
 * registerRendererTemplates runs the whole chain and is what other code calls.
 */
#include "plugin/renderer/RendererTemplates.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/ui/DialogTemplate.h"
#include "plugin/renderer/RendererParams.h"

namespace {

using K = ControlKind;

// One table row for a control that shows no parameter. The text is the caption, and for a group
// box without an id it also decides in which column Layout puts the box.
struct Item {
    K kind;
    // -1 stands for no id. Several rows of one rollout may carry it, so such a control cannot be
    // told from its neighbours by id.
    int id;
    const char* text;
};

// Captions of the controls bound to parameters.
const std::map<int, const char*>& boundCaptions() {
    // Built on the first call and then shared by all templates. The key is the control id, since
    // captions repeat: 460, 416 and 478 all read "Rand". Check boxes and radio buttons are looked
    // up here, so a new one needs an entry or it appears without text.
    static const std::map<int, const char*> captions = {
        {454, "Fixed rate"}, {456, "Simple two-level"}, {458, "Adaptive subdivision"},
        {460, "Rand"}, {248, "Multipass:"}, {416, "Rand"}, {463, "Multipass"}, {478, "Rand"},
        {663, "Object outline"}, {667, "Material ID"}, {671, "Normals"}, {676, "Z-value"},
        {290, "On"}, {303, "On"}, {480, "Get from camera"},
        {320, "On"}, {20099, "Refractive GI caustics"}, {20100, "Reflective GI caustics"},
        {328, "Irradiance map"}, {330, "Global photon map"}, {327, "Direct computation"},
        {336, "None"}, {339, "Global photon map"}, {337, "Direct computation"},
        {479, "Show samples"}, {863, "Show calc. phase"}, {884, "Show direct light"},
        {583, "Single frame"}, {585, "Multiframe incremental"}, {587, "From file:"},
        {588, "Add to current map"}, {589, "Incremental add to current map"}, {591, "Bucket mode"},
        {592, "Don't delete"}, {865, "Use current pass samples"}, {880, "Auto save:"},
        {868, "Switch to saved map"}, {882, "Randomize samples"}, {958, "Check sample visibility"},
        {386, "On"}, {699, "New map"}, {704, "From file:"}, {716, "Don't delete"},
        {872, "Auto save:"}, {873, "Switch to saved map"},
        {496, "Override MAX's"}, {887, "Override MAX's"},
        {551, "On"}, {561, "Monte Carlo sampling"}, {562, "Analytic sampling"},
        {770, "Blur particles as mesh"}, {20097, "Affect background"},
        {753, "Override FOV"}, {758, "Auto-fit"},
        {450, "Distributed rendering"}, {477, "Reverse sequence"},
        {805, "MAX-compatible ShadeContext (work in camera space)"}, {866, "Replicate"},
        {867, "Instanciate"}, {894, "Enable buffer"}, {896, "Show Orvo VFB"},
        {899, "Delete MAX VFB"}, {937, "Full width"}, {960, "Check for missing files"},
        {983, "Optimized atmospheric evaluation"}, {613, "Lock to pixels"},
        {847, "Convert to irradiance map"}, {852, "New map"}, {854, "From file:"},
        {860, "Auto search dist"}, {861, "Convex hull area estimate"}, {870, "Auto save:"},
        {871, "Switch to saved map"}, {869, "Don't delete"}, {888, "Store direct light"},
        {923, "Displacement"}, {929, "Lights"}, {924, "Shadows"}, {930, "Default lights"},
        {925, "Reflection/refraction"}, {928, "Max depth"}, {931, "Maps"}, {932, "Filter maps"},
        {987, "Enable built-in VFB"}, {988, "File only"}, {986, "Save file"},
        {994, "Save Orvo image file"},
    };
    return captions;
}

// Bound controls that the rollout does not have.
const std::set<int> kAbsent = {612};

// Group boxes without an id placed beyond the rollout's width.
const std::set<std::string> kOutsideGroups = {"Settings", "Output file", "Orvo image file"};

// Controls placed beyond the rollout's width.
const std::set<int> kOutside = {481, 883, 457, 455, 461, 459, 936, 894, 896, 899, 986, 988,
                                994, 996, 995, 993, 997, 998, 999};

// Everything needed to build one rollout: its dialog id, the block whose parameters supply further
// controls, its height and its own rows.
struct Rollout {
    int dialog;
    int block;  // 0 for none
    // Copied to the template as it stands. It is not worked out from the rows that Layout stacks,
    // so adding a control does not change it.
    int height;
    std::vector<Item> items;  // the controls not bound to parameters
};

const std::vector<Rollout>& rollouts() {
    // Rows are registered in this order, and the items within a row are placed in the order
    // written, so moving an item moves its control. A control bound to a parameter does not belong
    // here, because addBound would add it a second time.
    static const std::vector<Rollout> r = {
        {kDlgImageSampler, kBlockImageSampler, 102,
         {{K::Label, 508, "Subdivs:"}, {K::Label, 510, "Base subdivs:"}, {K::Label, 512, "Fine subdivs:"},
          {K::Label, 514, "Threshold:"}, {K::Label, 516, "Min. rate:"}, {K::Label, 518, "Max. rate:"},
          {K::Label, 519, "Threshold:"}}},
        {kDlgDOF, kBlockDOF, 76,
         {{K::GroupBox, -1, "Depth of field"}, {K::GroupBox, -1, "Antialiasing filter"},
          {K::Label, 520, "Focal dist:"}, {K::Label, 521, "Shutter size:"}, {K::Label, 522, "Subdivs:"},
          {K::ComboBox, 266, ""}, {K::Label, 298, ""}, {K::Label, 482, "Size:"},
          {K::Label, 300, "Size:"}, {K::Label, 301, "Size:"}, {K::Label, 302, "Size:"}}},
        {kDlgGI, kBlockGI, 162,
         {{K::GroupBox, -1, "First diffuse bounce"}, {K::GroupBox, -1, "Secondary bounces"},
          {K::Label, 523, "Multiplier:"}, {K::Label, 524, "Subdivs:"}, {K::Label, 525, "Min rate:"},
          {K::Label, 526, "Max rate:"}, {K::Label, 527, "Clr thresh:"}, {K::Label, 528, "HSph. subdivs:"},
          {K::Label, 529, "Nrm thresh:"}, {K::Label, 530, "Interp. samples:"}, {K::Label, 535, "Dist thresh:"},
          {K::Label, 531, "Multiplier:"}, {K::Label, 532, "Subdivs:"}, {K::Label, 533, "Depth:"},
          {K::Label, 886, "Irradiance map presets:"}, {K::ComboBox, 885, ""},
          {K::CheckBox, 481, "Randomize samples"}}},
        {kDlgGIAdvanced, kBlockGIAdvanced, 202,
         {{K::Label, 578, "Interpolation type:"}, {K::ComboBox, 916, ""}, {K::Label, 20084, "Sample lookup:"},
          {K::ComboBox, 897, ""}, {K::Label, 864, "Calc. pass interpolation samples:"},
          {K::GroupBox, 598, "Mode"}, {K::GroupBox, 874, "On render end"}, {K::Button, 593, "Browse"},
          {K::Button, 594, "Save to file"}, {K::Button, 599, "Reset irradiance map"},
          {K::Button, 596, "Browse"}, {K::Label, 610, "No irradiance map stored"},
          {K::Label, 601, "<None>"}, {K::CheckBox, 883, "Simple sample lookup"}}},
        {kDlgCaustics, kBlockCaustics, 140,
         {{K::Label, 536, "Search dist:"}, {K::Label, 538, "Max photons:"}, {K::Label, 537, "Multiplier:"},
          {K::GroupBox, 881, "Mode"}, {K::GroupBox, 876, "On render end"}, {K::Button, 695, "Save to file"},
          {K::Button, 712, "Browse"}, {K::Button, 727, "Browse"}, {K::Label, 708, "<None>"},
          {K::Label, 724, "<None>"}, {K::Label, 720, "No photon map info\n0 samples, 0 bytes\n(0.0 MB)"}}},
        {kDlgEnvironment, kBlockEnvironment, 84,
         {{K::GroupBox, -1, "GI Environment (skylight)"}, {K::GroupBox, -1, "Reflection/refraction etc environment"},
          {K::Label, 540, "Color:"}, {K::Label, 544, "Color:"}, {K::Label, 542, "Multiplier:"},
          {K::Label, 546, "Multiplier:"}}},
        {kDlgMotionBlur, kBlockMotionBlur, 114,
         {{K::GroupBox, -1, "Method"}, {K::Label, 572, "Duration (frames):"}, {K::Label, 580, "Interval center:"},
          {K::Label, 575, "Low samples:"}, {K::Label, 579, "Geometry samples:"}, {K::Label, 552, "Min. samples:"},
          {K::Label, 555, "Max. samples:"}, {K::Label, 558, "Threshold:"}, {K::Label, 563, "Material min. samples:"},
          {K::Label, 566, "Material max samples:"}, {K::Label, 569, "Material threshold:"}}},
        {kDlgCamera, kBlockCamera, 56,
         {{K::Label, 616, "Type:"}, {K::ComboBox, 619, ""}, {K::Label, 754, "FOV"}, {K::Label, 755, "Height"},
          {K::Label, 759, "Dist"}, {K::Label, 763, "Curve"}}},
        {kDlgGBuffer, kBlockGBuffer, 74,
         {{K::GroupBox, -1, "G-Buffer output channels"}, {K::ListBox, 615, ""}, {K::GroupBox, -1, "Color mapping"},
          {K::Label, 933, "Type:"}, {K::ComboBox, 780, ""}, {K::Label, 934, "Dark multiplier:"},
          {K::Label, 935, "Bright multiplier:"}}},
        {kDlgSystem, kBlockSystem, 210,
         {{K::GroupBox, -1, "Raycaster params"}, {K::GroupBox, -1, "Render region division"},
          {K::GroupBox, -1, "Distributed rendering"}, {K::GroupBox, -1, "Frame stamp"},
          {K::GroupBox, 957, "Instanced objects"}, {K::GroupBox, 940, "ShadeContext compatibility"},
          {K::Label, 543, "Max. tree depth:"}, {K::Label, 545, "Min. leaf size:"}, {K::Label, 547, "Face/level coef."},
          {K::Label, 548, "X: "}, {K::Label, 549, "Y: "}, {K::Label, -1, "Region sequence :"},
          {K::Label, -1, "Previous render:"}, {K::Label, 938, "Justify:"}, {K::ComboBox, 469, ""},
          {K::ComboBox, 470, ""}, {K::ComboBox, 472, ""}, {K::ComboBox, 939, ""},
          {K::Button, 452, "Settings..."}, {K::Button, 618, "Objects settings..."},
          {K::Button, 629, "Lights settings..."}, {K::Button, 802, "Font..."}, {K::Button, 20086, "Presets"},
          {K::GroupBox, -1, "Settings"}, {K::Button, 457, "Load..."}, {K::Button, 455, "Save..."},
          {K::Button, 461, "Copy"}, {K::Button, 459, "Paste"}, {K::GroupBox, 936, "Orvo virtual frame buffer"}}},
        {kDlgQMC, kBlockQMC, 90,
         {{K::GroupBox, -1, "Adaptation by effect on final result (importance sampling)"},
          {K::GroupBox, -1, "Adaptation by sample values (early termination)"}, {K::Label, 747, "Amount:"},
          {K::Label, 745, "Amount:"}, {K::Label, 746, "Noise threshold:"}, {K::Label, 748, "Min samples:"}}},
        {kDlgGlobalPhotonMap, kBlockGlobalPhotonMap, 184,
         {{K::Label, 838, "Bounces:"}, {K::Label, 841, "Search dist:"}, {K::Label, 844, "Max photons:"},
          {K::Label, 848, "Interp. samples:"}, {K::Label, 857, "Multiplier:"}, {K::Label, 889, "Retrace threshold:"},
          {K::Label, 892, "Retrace bounces:"}, {K::Label, 1004, "Max density:"}, {K::GroupBox, 851, "Mode"},
          {K::GroupBox, 875, "On render end"}, {K::Button, 853, "Save to file"}, {K::Button, 856, "Browse"},
          {K::Button, 879, "Browse"}, {K::Label, 862, "<None>"}}},
        {kDlgGlobalSwitches, kBlockGlobalSwitches, 78,
         {{K::GroupBox, -1, "Geometry"}, {K::GroupBox, -1, "Lighting"}, {K::GroupBox, -1, "Materials"}}},
        {kDlgOverrideOutput, kBlockOverrideOutput, 64,
         {{K::GroupBox, -1, "Output resolution"}, {K::Label, 984, "Width"}, {K::Label, 985, "Height"},
          {K::Button, 1000, "Show last VFB"}, {K::Button, 993, "Files..."}, {K::Button, 997, "Files..."},
          {K::Button, 998, "View Orvo image..."}, {K::Button, 999, "Convert Orvo image..."},
          {K::GroupBox, -1, "Output file"}, {K::GroupBox, -1, "Orvo image file"}}},
        {kDlgAbout, 0, 180, {{K::Custom, 685, ""}}},
    };
    return r;
}

// Places controls one under the other; those outside go beyond the width.
struct Layout {
    // Each column keeps its own next free row, so a control outside the width leaves no gap among
    // those inside it.
    int y = 4, outsideY = 4;
    // Returns the rectangle for the next control and moves its column down. For three calls where
    // the second id is in kOutside, the results start at (8, 4), (291, 4) and (8, 16). The call
    // changes the layout, so it must be made once per control.
    DlgRect next(int id, const std::string& text = {}) {
        // The text counts just for negative ids; a control with an id is judged by kOutside alone.
        // That is why callers placing bound controls can leave the text out.
        const bool out = kOutside.count(id) > 0 || (id < 0 && kOutsideGroups.count(text) > 0);
        // A reference, so that the step below advances the column that was chosen and not a copy
        // of its position.
        int& row = out ? outsideY : y;
        // The outer column starts at 283 + 8 = 291, past the right edge of the rollout.
        DlgRect r{out ? kRolloutWidth + 8 : 8, row, 120, 10};
        // A step of 12 for controls 10 high leaves 2 units between rows.
        row += 12;
        return r;
    }
};

// Turns one parameter's control description into controls. The caller must have checked that the
// list of control ids is not empty, since most cases read its first entry without looking.
void addBound(DialogTemplate& t, Layout& layout, const ParamDef& d) {
    const ParamUI& ui = d.uiDesc;
    // An id missing from the table gives an empty caption, not an error.
    auto caption = [](int id) {
        auto it = boundCaptions().find(id);
        return std::string(it == boundCaptions().end() ? "" : it->second);
    };
    switch (ui.kind) {
    case ParamUIKind::Spinner:
        // A spinner takes two ids, the edit field first and the arrows second. With fewer than
        // two, nothing is added, which keeps the second index within the list.
        if (ui.controls.size() >= 2) {
            t.add(K::Edit, ui.controls[0], "", layout.next(ui.controls[0]));
            t.add(K::Spinner, ui.controls[1], "", layout.next(ui.controls[1]));
        }
        break;
    case ParamUIKind::CheckBox:
        t.add(K::CheckBox, ui.controls[0], caption(ui.controls[0]), layout.next(ui.controls[0]));
        break;
    case ParamUIKind::Radio:
        // The buttons of one parameter share the first button's id as their group. A description
        // listing 454, 456 and 458 would give three buttons with group 454, each on its own row
        // and with its own caption.
        for (int id : ui.controls)
            t.add(K::RadioButton, id, caption(id), layout.next(id)).group = ui.controls.front();
        break;
    case ParamUIKind::ColorSwatch:
        t.add(K::ColorSwatch, ui.controls[0], "", layout.next(ui.controls[0]));
        break;
    case ParamUIKind::MapButton:
        // The button starts with the fixed text "None" and not with a caption from the table.
        t.add(K::Button, ui.controls[0], "None", layout.next(ui.controls[0]));
        break;
    case ParamUIKind::EditBox:
        t.add(K::Edit, ui.controls[0], "", layout.next(ui.controls[0]));
        break;
    // Kinds not handled above add no control and use up no row.
    default: break;
    }
}

// Fills one template in two passes, the table items and then the block's parameters. Both use the
// same Layout, so the bound controls continue below the last table item of their column.
DialogTemplate rolloutTemplate(const Rollout& r) {
    DialogTemplate t;
    t.id = r.dialog;
    t.width = kRolloutWidth;
    t.height = r.height;
    Layout layout;
    for (const Item& i : r.items) {
        // The reference is used within this pass to adjust the new control and is not kept across
        // the next add.
        ControlTemplate& c = t.add(i.kind, i.id, i.text, layout.next(i.id, i.text));
        if (i.kind == K::ComboBox && i.id == 266)
            c.sorted = false;
        // Turns on multiple selection, so that several entries of the list, such as the G-buffer
        // channels in 615, can be chosen together.
        if (i.kind == K::ListBox)
            c.multiSel = true;
        if (i.kind == K::Custom) {
            // A custom control needs the name of its window class. Its rectangle replaces the one
            // from Layout and nearly fills the rollout: 3 + 277 = 280 of 283 wide, and 4 + 172 =
            // 176 of 180 high.
            c.className = "ZavikWebStatic";
            c.rect = DlgRect{3, 4, 277, 172};
        }
    }
    // Block 0, as for the About rollout, skips the lookup. A block without a description is
    // skipped too, and the template then holds the table items alone.
    if (ParamBlockDesc2* d = r.block ? rendererParamBlockDesc(r.block) : nullptr)
        for (int k = 0; k < d->Count(); k++) {
            // The order of the tests matters: front() may not be called on an empty list, so the
            // check for emptiness comes first. kAbsent is compared with the first id, which leaves
            // out the whole parameter and not just one control.
            const ParamDef& p = d->ParamByIndex(k);
            if (p.uiDesc.kind != ParamUIKind::None && !p.uiDesc.controls.empty() &&
                !kAbsent.count(p.uiDesc.controls.front()))
                addBound(t, layout, p);
        }
    return t;
}

// Lays out the presets dialog by hand, as its controls stand side by side, which the single
// columns of Layout cannot express.
DialogTemplate presetsTemplate() {
    DialogTemplate t;
    t.id = kDlgPresets;
    t.caption = "Orvo presets";
    t.width = 252;
    t.height = 178;
    t.add(K::Label, 20089, "Presets file:", {7, 7, 50, 8});
    // The file name field and its Browse button both start disabled.
    t.add(K::Edit, 20087, "", {7, 17, 200, 12}).disabled = true;
    t.add(K::Button, 20088, "Browse", {210, 17, 35, 12}).disabled = true;
    t.add(K::Label, 20091, "Presets in file:", {7, 35, 60, 8});
    // Id 897 also names a combo box of the advanced GI rollout. The two do not clash, because a
    // control id has to be unique only within its own dialog.
    ControlTemplate& combo = t.add(K::ComboBox, 897, "", {7, 45, 116, 140});
    combo.sorted = true;
    combo.editField = true;
    t.add(K::Label, 20096, "Available roll-ups:", {130, 35, 80, 8});
    t.add(K::ListBox, 20095, "", {130, 45, 128, 127}).multiSel = true;
    t.add(K::Button, 20092, "Load", {7, 160, 40, 14});
    t.add(K::Button, 20093, "Save", {50, 160, 40, 14});
    t.add(K::Button, 20094, "Close", {200, 160, 45, 14}).defaultButton = true;
    return t;
}

} // namespace

// Builds the templates anew on each call, while the tables behind them are built once. The presets
// dialog is registered separately because it has no row in the table.
void registerRendererTemplates(HINSTANCE module) {
    for (const Rollout& r : rollouts())
        RegisterDialogTemplate(module, rolloutTemplate(r));
    RegisterDialogTemplate(module, presetsTemplate());
}
