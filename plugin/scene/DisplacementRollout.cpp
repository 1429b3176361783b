// The displacement modifier's rollout 163 in the command panel: its layout as a dialog template
// of the plug-in and the dialog procedure that applies the enable rules when the rollout opens
// and when one of the parameters they read changes. Host's user-interface thread only.

#include "host/core/ParamBlock2.h"
#include "host/ui/DialogTemplate.h"
#include "host/ui/ParamMap2.h"
#include "host/ui/Window.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/scene/OrvoDisplacementMod.h"

namespace {

constexpr int kWidth = 220;

// Lays controls out from top to bottom: each call takes the next row from next(), so the order of
// calls is the order on screen. It holds a reference to the template, which must outlive it.
class Rows {
public:
    explicit Rows(DialogTemplate& t) : t_(t) {}
    void group(int id, const char* text) { t_.add(ControlKind::GroupBox, id, text, next(kWidth - 8)); }
    void label(int id, const char* text) { t_.add(ControlKind::Label, id, text, next(70)); }
    void check(int id, const char* text) { t_.add(ControlKind::CheckBox, id, text, next(110)); }
    void radios(std::initializer_list<std::pair<int, const char*>> items) {
        // The first button's id becomes the group of all buttons in the list, so 970, 971 and 972
        // share group 970. The list must not be empty, since its first item is read
        // unconditionally.
        const int first = items.begin()->first;
        for (const auto& [id, text] : items)
            t_.add(ControlKind::RadioButton, id, text, next(110)).group = first;
    }
    // A label (with its own id, or 0) and an edit with its spinner on the same row.
    void spin(int labelId, const char* text, int edit, int spinner) {
        // One row is taken for all three controls: the label starts at x = 4, the edit at 84 and
        // the spinner at 124, directly against the edit's right side.
        const DlgRect r = next(70);
        t_.add(ControlKind::Label, labelId, text, r);
        t_.add(ControlKind::Edit, edit, "", {r.x + 80, r.y, 40, 10});
        t_.add(ControlKind::Spinner, spinner, "", {r.x + 120, r.y, 8, 10});
    }
    void mapButton(int labelId, const char* text, int button) {
        const DlgRect r = next(70);
        t_.add(ControlKind::Label, labelId, text, r);
        t_.add(ControlKind::Button, button, "None", {r.x + 80, r.y, 110, 10});
    }

private:
    DlgRect next(int w) {
        // Rows are 10 units high and 12 apart, so they start at y = 4, 16, 28 and so on.
        const DlgRect r{4, y_, w, 10};
        y_ += 12;
        return r;
    }
    DialogTemplate& t_;
    int y_ = 4;
};

DialogTemplate displacementTemplate() {
    DialogTemplate t;
    t.id = kOrvoDisplacementModDialogID;
    t.caption = "Parameters";
    t.width = kWidth;
    Rows r(t);
    r.group(0, "Type");
    r.radios({{964, "2D mapping (landscape)"}, {965, "3D mapping"}});
    r.group(0, "Common params");
    r.mapButton(979, "Texmap", 766);
    r.spin(980, "Texture chan", 264, 272);
    r.check(807, "Filter texmap");
    r.spin(0, "Amount", 204, 218);
    r.spin(978, "Shift", 250, 256);
    r.check(771, "Use water level");
    r.spin(977, "Water level", 279, 282);
    r.spin(0, "Precision", 234, 242);
    r.group(968, "2D mapping params");
    r.spin(973, "Resolution", 210, 226);
    r.check(768, "Tight bounds");
    r.check(769, "Shift by average");
    r.group(967, "3D mapping params");
    r.spin(974, "Face subdivs", 214, 230);
    r.check(969, "Use object mtl");
    r.check(981, "Keep continuity");
    r.spin(982, "Edge thresh", 225, 241);
    r.group(966, "3D mapping acceleration");
    r.radios({{970, "None"}, {971, "Linear cache"}, {972, "Quadtree cache"}});
    r.spin(975, "Cache size", 217, 233);
    r.spin(976, "Precalc level", 222, 238);
    // Room for 32 rows. The 27 rows laid out above end before y = 4 + 12 * 27 = 328, so a few more
    // fit before this number has to grow.
    t.height = 4 + 12 * 32;
    return t;
}

class DisplacementDlgProc final : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) override {
        if (msg == WM_INITDIALOG)
            applyDisplacementEnables(map, t);
        return FALSE;
    }
    // The object frees itself, so it must come from new, as newOrvoDisplacementModDlgProc creates
    // it.
    void DeleteThis() override { delete this; }
};

} // namespace

void registerDisplacementRolloutTemplate() {
    RegisterDialogTemplate(pluginModuleHandle(), displacementTemplate());
}

// Reads the inputs at time t, derives the complete set of enable states from them and applies it
// in two parts: parameters through the map, other controls through the window. A null map or a map
// without a parameter block changes nothing.
void applyDisplacementEnables(IParamMap2* map, TimeValue t) {
    IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
    if (!pb)
        return;
    const DisplacementEnables e = displacementEnableRules(displacementEnableInputs(pb, t));
    for (const auto& [id, on] : e.params)
        map->Enable(id, on);
    // Controls that belong to no parameter are reached by dialog id. Without a window this part is
    // skipped, and an id that the dialog does not hold is passed over.
    if (HWND h = map->GetHWnd())
        for (const auto& [id, on] : e.controls)
            if (HWND c = GetDlgItem(h, id))
                EnableWindow(c, on);
}

ParamMap2UserDlgProc* newOrvoDisplacementModDlgProc() { return new DisplacementDlgProc; }
