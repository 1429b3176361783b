/*
 * Builds the two material dialogs in code, registers them under the plug-in's module and attaches
 * a dialog procedure to the first parameter map of the dialogs a class descriptor creates. A row
 * cursor places the controls, so the order of the layout calls is the order on screen. The
 * material's procedure carries combo selections both ways between parameter block and window,
 * while the wrapper's procedure reacts just to the opening of its rollout. Registration comes
 * before the descriptor creates its dialogs, because the templates have to exist by the time a
 * rollout opens.
 */
#include "plugin/scene/MtlRollouts.h"

#include "host/core/ParamBlock2.h"
#include "host/ui/DialogTemplate.h"
#include "host/ui/ParamMap2.h"
#include "host/ui/Window.h"
#include "plugin/renderer/PluginStrings.h"
#include "plugin/scene/OrvoMtl.h"
#include "plugin/scene/OrvoMtlWrapper.h"

namespace {

constexpr int kWidth = 220;
constexpr int kOutside = kWidth + 10; // controls a user never sees

// Lays controls out row by row.
class Layout {
public:
    // The template is held by reference and has to outlive the layout; controls are appended to it
    // directly.
    explicit Layout(DialogTemplate& t) : t_(t) {}
    void label(int id, const char* text) { t_.add(ControlKind::Label, id, text, next(80)); }
    void check(int id, const char* text, bool outside = false) {
        t_.add(ControlKind::CheckBox, id, text, outside ? hidden() : next(100));
    }
    void swatch(int id, const char* label) {
        t_.add(ControlKind::Label, 0, label, next(60));
        // The label call has already advanced the cursor, so the label's own row is y_ - 12: with
        // y_ at 16 the label sits at 16, y_ becomes 28, and the swatch lands at 16 again.
        t_.add(ControlKind::ColorSwatch, id, "", {70, y_ - 12, 30, 10});
    }
    void spin(int edit, int spinId, const char* label, bool outside = false) {
        // The edit field and spinner are placed relative to this rectangle, so a hidden spinner
        // moves as a whole: label at x 230, edit at 300, arrows at 330.
        const DlgRect r = outside ? hidden() : next(60);
        t_.add(ControlKind::Label, 0, label, r);
        t_.add(ControlKind::Edit, edit, "", {r.x + 70, r.y, 30, 10});
        t_.add(ControlKind::Spinner, spinId, "", {r.x + 100, r.y, 8, 10});
    }
    void combo(int id, const char* label) {
        t_.add(ControlKind::Label, 0, label, next(80));
        // The rectangle is 60 units high but the cursor moved by one 12-unit row, so it reaches
        // over the rows that follow.
        t_.add(ControlKind::ComboBox, id, "", {90, y_ - 12, 60, 60});
    }
    void mapSlot(int button, int on, int edit, int spinId, const char* label) {
        const DlgRect r = next(60);
        t_.add(ControlKind::Label, 0, label, r);
        // An id of 0 leaves out the amount field or its spinner, as the Environment slot does; the
        // check box and button keep their columns so the slots stay aligned.
        if (edit)
            t_.add(ControlKind::Edit, edit, "", {70, r.y, 30, 10});
        if (spinId)
            t_.add(ControlKind::Spinner, spinId, "", {100, r.y, 8, 10});
        t_.add(ControlKind::CheckBox, on, "", {112, r.y, 10, 10});
        t_.add(ControlKind::Button, button, "None", {126, r.y, 80, 10});
    }
    // The box takes one row of its own and heads the rows below it rather than enclosing them.
    void group(const char* text) { t_.add(ControlKind::GroupBox, 0, text, next(kWidth - 8)); }
    void labelled(int id, const char* text) { t_.add(ControlKind::Label, id, text, next(60)); }

private:
    // Rows are 10 units high at a pitch of 12, starting at y = 4, then 16, 28 and so on.
    DlgRect next(int w) {
        const DlgRect r{4, y_, w, 10};
        y_ += 12;
        return r;
    }
    // Leaves the row cursor alone, so hidden controls open no gap between the visible rows. They
    // may overlap one another.
    DlgRect hidden() { return {kOutside, 0, 10, 10}; }
    DialogTemplate& t_;
    int y_ = 4;
};

DialogTemplate mtlTemplate() {
    DialogTemplate t;
    t.id = kOrvoMtlDialogID;
    t.caption = "Parameters";
    t.width = kWidth;
    Layout l(t);
    l.group("Basic parameters");
    l.swatch(631, "Diffuse");
    l.swatch(635, "Reflect");
    l.spin(333, 335, "Glossiness");
    l.spin(292, 308, "Subdivs");
    l.check(703, "Fresnel reflections");
    l.spin(338, 340, "Max depth");
    l.swatch(639, "Refract");
    l.spin(353, 355, "Glossiness");
    l.spin(297, 314, "Subdivs");
    l.spin(299, 318, "IOR");
    l.swatch(262, "Fog color");
    l.spin(348, 351, "Fog multiplier");
    l.check(806, "Affect shadows");
    l.spin(358, 361, "Max depth");
    l.check(278, "Translucent");
    l.swatch(641, "");
    l.spin(342, 345, "Thickness");
    l.spin(421, 424, "Scatter coeff");
    l.spin(427, 434, "Fwd/bck coeff");
    l.spin(414, 417, "Light multiplier");
    l.group("BRDF");
    l.combo(kBRDFCombo, "BRDF");
    l.group("Options");
    l.check(707, "Trace reflections");
    l.check(711, "Trace refractions");
    l.check(428, "Double-sided");
    l.check(432, "Reflect on back side");
    l.check(722, "Use irradiance map");
    // Windows shows a doubled ampersand as one character; a single one would be taken as the mark
    // of a keyboard shortcut.
    l.check(728, "Trace diffuse && glossy together");
    l.spin(410, 412, "Cutoff");
    l.combo(kPreservationCombo, "Energy preservation mode:");
    l.check(741, "Use interpolation");
    l.spin(436, 439, "Interp. samples:");
    l.spin(449, 451, "Color threshold:");
    l.group("Maps");
    l.mapSlot(662, 649, 366, 369, "Diffuse");
    l.mapSlot(675, 670, 372, 375, "Reflect");
    l.mapSlot(688, 684, 388, 392, "Glossiness");
    l.mapSlot(681, 678, 379, 383, "Refract");
    l.mapSlot(692, 690, 394, 396, "Glossiness");
    l.mapSlot(698, 694, 399, 403, "Bump");
    l.mapSlot(719, 715, 406, 408, "Displace");
    l.mapSlot(700, 696, 401, 405, "Translucent");
    l.mapSlot(737, 734, 0, 0, "Environment");
    // Kept for old scenes and bound to nothing a user sees.
    l.check(725, "Trace diffuse", true);
    l.spin(786, 794, "Spinner Cust Control:", true);
    // A non-zero spinner id makes an entry a labelled number field, zero makes it a check box.
    // Both go outside, so extending the table does not shift a visible row.
    for (const RolloutControl& c : kOrvoMtlUnboundControls) {
        if (c.spinner)
            l.spin(c.id, c.spinner, c.label, true);
        else
            l.check(c.id, c.label, true);
    }
    return t;
}

DialogTemplate wrapperTemplate() {
    DialogTemplate t;
    t.id = kOrvoMtlWrapperDialogID;
    t.caption = "OrvoMtlWrapper parameters";
    t.width = kWidth;
    Layout l(t);
    l.labelled(0, "Base material:");
    // The y of 4 is written out to match the first row, where the label above was placed. A row
    // inserted before that label would separate the two.
    t.add(ControlKind::Button, 808, "None", {70, 4, 120, 10});
    l.group("Additional surface properties");
    l.check(809, "Generate GI");
    l.spin(811, 813, "");
    l.check(810, "Receive GI");
    l.spin(812, 814, "");
    l.check(815, "Generate caustics");
    l.check(830, "Receive caustics");
    l.spin(831, 832, "Caustics multiplier");
    l.group("Matte properties");
    l.check(817, "Matte surface");
    l.labelled(697, "Alpha contribution");
    l.spin(816, 818, "");
    l.check(819, "Shadows");
    l.check(820, "Affect alpha");
    l.labelled(833, "Color");
    t.add(ControlKind::ColorSwatch, 821, "", {70, 0, 30, 10});
    l.labelled(834, "Brightness");
    l.spin(822, 823, "");
    l.labelled(835, "Reflection amount");
    l.spin(824, 825, "");
    l.labelled(836, "Refraction amount");
    l.spin(826, 827, "");
    l.labelled(837, "GI amount");
    l.spin(828, 829, "");
    return t;
}

// Clears the list first, so filling twice does not duplicate entries. The position of an item in
// the table is the parameter value it stands for, so reordering items changes the meaning of
// stored values.
void fillCombo(HWND dlg, const RolloutCombo& c, int selected) {
    SendDlgItemMessage(dlg, c.id, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < c.count; i++)
        SendDlgItemMessage(dlg, c.id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.items[i]));
    SendDlgItemMessage(dlg, c.id, CB_SETCURSEL, WPARAM(selected), 0);
}

// Keeps no state of its own: the block is fetched through the map on each message, so one
// procedure can serve whichever material the rollout shows.
class MtlDlgProc final : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM) override {
        IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
        if (!pb)
            return FALSE;
        if (msg == WM_INITDIALOG) {
            for (const RolloutCombo& c : kOrvoMtlCombos)
                fillCombo(hWnd, c, pb->GetInt(c.param, t));
            return TRUE;
        }
        // In a control notification the high word of wParam is the event and the low word the
        // control id, which is matched against the combo table.
        if (msg == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE) {
            for (const RolloutCombo& c : kOrvoMtlCombos)
                if (LOWORD(wParam) == c.id) {
                    const auto sel = SendDlgItemMessage(hWnd, c.id, CB_GETCURSEL, 0, 0);
                    // With nothing selected the query returns a negative error code, which must
                    // not be stored as a parameter value.
                    if (sel >= 0)
                        pb->SetValue(c.param, 0, int(sel));
                    return TRUE;
                }
        }
        return FALSE;
    }
    // The rollout now shows another material: the combos follow its block.
    void SetThing(ReferenceTarget* m) override {
        // A thing of another class, or a material whose block has no map, leaves the combos as
        // they are. The item lists do not depend on the material, so moving the selection is
        // enough.
        auto* mtl = dynamic_cast<OrvoMtl*>(m);
        if (!mtl || !mtl->pblock() || !mtl->pblock()->GetMap())
            return;
        HWND h = mtl->pblock()->GetMap()->GetHWnd();
        for (const RolloutCombo& c : kOrvoMtlCombos)
            SendDlgItemMessage(h, c.id, CB_SETCURSEL, WPARAM(mtl->pblock()->GetInt(c.param, 0)), 0);
    }
    // The factories below create these objects with plain new, which is what makes deleting
    // themselves valid; nothing may touch the object afterwards.
    void DeleteThis() override { delete this; }
};

class WrapperDlgProc final : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) override {
        if (msg == WM_INITDIALOG && map && map->GetParamBlock())
            enableMatteControls(map, map->GetParamBlock()->GetInt(kWrapMatteSurface, t) != 0);
        return FALSE;
    }
    void DeleteThis() override { delete this; }
};

} // namespace

void registerMtlRolloutTemplates() {
    RegisterDialogTemplate(pluginModuleHandle(), mtlTemplate());
    RegisterDialogTemplate(pluginModuleHandle(), wrapperTemplate());
}

ParamMap2UserDlgProc* newOrvoMtlDlgProc() { return new MtlDlgProc; }
ParamMap2UserDlgProc* newOrvoMtlWrapperDlgProc() { return new WrapperDlgProc; }

IAutoMParamDlg* createMtlParamDlgs(ReferenceTarget* mtl, IMtlParams* imp, bool wrapper) {
    // The casts give both branches the common type ClassDesc2&, without which the conditional
    // expression would have no shared type.
    ClassDesc2& cd = wrapper ? static_cast<ClassDesc2&>(GetOrvoMtlWrapperDesc())
                             : static_cast<ClassDesc2&>(GetOrvoMtlDesc());
    registerMtlRolloutTemplates();
    IAutoMParamDlg* dlg = cd.CreateParamDlgs(nullptr, imp, mtl);
    // Without a dialog, or with one that has no maps, there is nothing to attach to and the result
    // is returned as it is.
    if (dlg && dlg->NumMaps() > 0)
        dlg->GetMap(0)->SetUserDlgProc(wrapper ? newOrvoMtlWrapperDlgProc() : newOrvoMtlDlgProc());
    return dlg;
}

void selectBRDFCombo(IParamMap2* map) {
    if (!map || !map->GetHWnd() || !map->GetParamBlock())
        return;
    // Moves the selection without filling the list, so the items must have been added when the
    // rollout opened. It reads time 0, the time at which a user's selection is stored.
    SendDlgItemMessage(map->GetHWnd(), kBRDFCombo, CB_SETCURSEL,
                       WPARAM(map->GetParamBlock()->GetInt(kMtlBRDFType, 0)), 0);
}
