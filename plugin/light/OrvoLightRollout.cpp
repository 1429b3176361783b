// The rollout of OrvoLight (dialog 117) in the command panel, and its portal rule: with
// "Skylight portal" on, the controls of colour, multiplier, "Invisible", "Ignore light
// normals", "Normalize intensity" and "No decay" are greyed out.

#include "plugin/light/OrvoLight.h"

#include "host/core/ParamBlock2.h"
#include "host/ui/DialogTemplate.h"
#include "host/ui/ParamMap2.h"
#include "plugin/renderer/PluginStrings.h"

namespace {

using K = ControlKind;

// The parameters the portal switch greys out, in the order the rule visits them.
constexpr ParamID kPortalControlled[] = {kLightColor,          kLightMultiplier, kLightIgnoreNormals,
                                         kLightNoDecay,        kLightNormalizeColor,
                                         kLightInvisible};

// Builds the template from scratch on each call and returns it by value. Each rectangle reads x,
// y, width, height; the id -1 is shared by labels and group boxes, which need no id of their own.
DialogTemplate rolloutTemplate() {
    DialogTemplate t;
    t.id = kOrvoLightDialogID;
    t.width = 108;
    t.height = 250;
    t.add(K::CheckBox, 415, "On", {6, 4, 26, 10});
    t.add(K::CheckBox, 428, "Double-sided", {38, 4, 56, 10});
    t.add(K::CheckBox, 430, "Invisible", {6, 18, 56, 10});
    t.add(K::CheckBox, 442, "Ignore light normals", {6, 29, 78, 10});
    t.add(K::CheckBox, 445, "Normalize intensity", {6, 40, 74, 10});
    t.add(K::CheckBox, 448, "No decay", {6, 51, 48, 10});
    t.add(K::Label, -1, "Color:", {4, 64, 20, 10});
    t.add(K::ColorSwatch, 437, "", {26, 62, 24, 12});
    t.add(K::Label, -1, "Mult.", {52, 64, 17, 10});
    t.add(K::Edit, 792, "", {71, 64, 25, 10});
    t.add(K::Spinner, 800, "", {97, 64, 7, 10});
    t.add(K::CheckBox, 901, "Skylight portal", {6, 80, 94, 10});
    t.add(K::CheckBox, 453, "Store with irradiance map", {6, 92, 92, 10});
    t.add(K::CheckBox, 962, "Smooth surface shadows", {6, 110, 94, 10});
    t.add(K::GroupBox, -1, "Type", {4, 122, 102, 42});
    // All three type buttons carry group 419, the id of the first of them; a further type needs
    // the same number to belong to the choice.
    t.add(K::RadioButton, 419, "Plane", {20, 135, 38, 10}).group = 419;
    t.add(K::RadioButton, 425, "Sphere", {20, 148, 38, 10}).group = 419;
    t.add(K::RadioButton, 422, "Box", {115, 106, 38, 10}).group = 419; // beyond the width
    t.add(K::GroupBox, -1, "Size", {4, 166, 102, 52});
    const struct {
        const char* label;
        int edit, spin, y;
    } sizes[] = {{"U size:", 787, 795, 178}, {"V size:", 788, 796, 191}, {"W size:", 789, 797, 204}};
    // Each row puts label, edit box and spinner side by side: for "U size:" edit 787 spans x 58 to
    // 93 and spinner 795 starts at 94, both at y 178.
    for (const auto& s : sizes) {
        t.add(K::Label, -1, s.label, {30, s.y, 26, 10});
        t.add(K::Edit, s.edit, "", {58, s.y, 35, 10});
        t.add(K::Spinner, s.spin, "", {94, s.y, 7, 10});
    }
    t.add(K::GroupBox, -1, "Sampling", {4, 218, 102, 28});
    t.add(K::Label, -1, "Subdivs:", {14, 231, 40, 10});
    t.add(K::Edit, 790, "", {58, 231, 35, 10});
    t.add(K::Spinner, 798, "", {94, 231, 7, 10});
    return t;
}

// The rollout's dialog procedure: the portal rule when the rollout opens.
class OrvoLightDlgProc final : public ParamMap2UserDlgProc {
public:
    // Acts on the opening message alone and answers FALSE to the rest. A later flip of the switch
    // does not pass through here; applyPortalRule takes just the block, so it can be called for
    // that too.
    INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) override {
        if (msg != WM_INITDIALOG || !map)
            return FALSE;
        applyPortalRule(map->GetParamBlock());
        return TRUE;
    }
    // Matches the plain new in newOrvoLightDlgProc; an instance must therefore live on the heap
    // and not be used after this call.
    void DeleteThis() override { delete this; }
};

} // namespace

void registerOrvoLightTemplate(HINSTANCE module) {
    RegisterDialogTemplate(module, rolloutTemplate());
}

// Goes from the block to its map, since the rule needs both the value and the controls. Without a
// block or a map there is nothing to grey out and the call does nothing.
void applyPortalRule(IParamBlock2* pb) {
    IParamMap2* map = pb ? pb->GetMap() : nullptr;
    if (!map)
        return;
    const BOOL portal = pb->GetInt(kLightSkylightPortal, 0) != 0;
    // Sets the state in both directions: with the switch at 1 the six controls are disabled, and
    // back at 0 the same call enables them again.
    for (ParamID id : kPortalControlled)
        map->Enable(id, !portal);
}

ParamMap2UserDlgProc* newOrvoLightDlgProc() {
    return new OrvoLightDlgProc;
}
