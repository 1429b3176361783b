/*
 * Runs both property dialogs from one window procedure, driven by a static PropertyDialogDesc for
 * each dialog that holds its controls, ids, node filter and live window handles. WM_INITDIALOG
 * fills the list, attaches the controls and builds an id table sorted for binary search. From then
 * on the rows selected in the list box are the working selection: showSelection merges those
 * nodes' values into the controls, and a control's change message is looked up by id and written
 * back to the same nodes. The descriptions outlive the dialog windows, so opening has to rebuild
 * the handles and the table, and closing has to release them. The dialog templates are generated
 * from the same descriptions, which keeps control ids and labels in step with the key tables.
 */
#include "plugin/renderer/NodePropertiesDialog.h"

#include <algorithm>
#include <cmath>

#include "host/core/Interface.h"
#include "host/core/MessageBox.h"
#include "host/scene/INode.h"
#include "host/scene/Object.h"
#include "host/ui/CommonDialogs.h"
#include "host/ui/Dialog.h"
#include "host/ui/DialogTemplate.h"
#include "plugin/renderer/RendererTemplates.h"

namespace {

// The two dialogs share these ids. Spinner pairs count up from kFirstControl and single-id
// controls from kFirstButton, which leaves room for 100 pairs before the ranges would meet.
enum : int { kList = 1001, kCombo = 1002, kClose = 1003, kFirstControl = 1100, kFirstButton = 1300 };

class CheckPropertyControl : public NodePropertyControl {
public:
    CheckPropertyControl(const NodePropertyKey& k, int id) : NodePropertyControl(k), id_(id) {}
    int controlKind() const override { return CheckBox; }
    int controlId(int) const override { return id_; }
    void setupControl(HWND) override {}
    void resetDisplay(HWND dlg) override {
        hasValue_ = mixed_ = false;
        EnableWindow(GetDlgItem(dlg, id_), FALSE);
    }
    // The first node sets the display and enables the box; later nodes only compare with it. For
    // the values true, true, false the box is checked, stays checked, then turns indeterminate and
    // remains so until a reset or a click.
    void mergeNode(HWND dlg, INode* node) override {
        const bool v = readNodeBool(*node, key_);
        if (!hasValue_) {
            hasValue_ = true;
            merged_ = v;
            EnableWindow(GetDlgItem(dlg, id_), TRUE);
            CheckDlgButton(dlg, id_, v ? BST_CHECKED : BST_UNCHECKED);
        } else if (!mixed_ && v != merged_) {
            mixed_ = true;
            CheckDlgButton(dlg, id_, BST_INDETERMINATE);
        }
    }
    // An indeterminate box would be written as false here, so closeDialog skips mixed controls
    // before calling this.
    void applyToNode(HWND dlg, INode* node) override {
        writeNodeBool(*node, key_, IsDlgButtonChecked(dlg, id_) == BST_CHECKED);
    }
    // The toggle happens here, once per click, and not in onControl, which runs once per selected
    // node: toggling there would give alternate nodes opposite values. Clearing mixed_ makes the
    // clicked value count as common to the selection, so Close may write it.
    void onMessage(HWND dlg, UINT msg, int) override {
        if (msg != WM_COMMAND)
            return;
        // Checked becomes unchecked; unchecked or mixed becomes checked.
        CheckDlgButton(dlg, id_, IsDlgButtonChecked(dlg, id_) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        mixed_ = false;
        hasValue_ = true;
    }
    void onControl(HWND dlg, int, UINT msg, int, INode* node) override {
        if (msg == WM_COMMAND)
            applyToNode(dlg, node);
    }

private:
    int id_;
    bool merged_ = false;
};

// One class serves Int and Float keys; the key's type picks the spinner kind and the read and
// write functions. While spin_ is null, merging and applying do nothing, so hasValue_ stays false
// and closeDialog leaves the key alone.
class SpinnerPropertyControl : public NodePropertyControl {
public:
    SpinnerPropertyControl(const NodePropertyKey& k, int editId, int spinId)
        : NodePropertyControl(k), editId_(editId), spinId_(spinId) {}
    ~SpinnerPropertyControl() override { releaseControl(); }
    int controlKind() const override { return key_.type == NodePropertyType::Int ? IntSpinner : FloatSpinner; }
    // The id of the spinner, not of its edit field, because change messages are looked up under
    // this id. addTemplate derives the edit field's id from it by subtracting one.
    int controlId(int) const override { return spinId_; }
    void setupControl(HWND dlg) override {
        // The control object outlives the dialog window, so a handle from an earlier run is
        // released before a new one is taken.
        releaseControl();
        if (key_.type == NodePropertyType::Int)
            spin_ = SetupIntSpinner(dlg, spinId_, editId_, int(key_.minValue), int(key_.maxValue), int(key_.minValue));
        else
            spin_ = SetupFloatSpinner(dlg, spinId_, editId_, float(key_.minValue), float(key_.maxValue),
                                      float(key_.minValue), 0.1f);
    }
    void releaseControl() override {
        ReleaseISpinner(spin_);
        spin_ = nullptr;
    }
    void resetDisplay(HWND) override {
        hasValue_ = mixed_ = false;
        if (spin_) {
            spin_->SetIndeterminate(FALSE);
            spin_->Disable();
        }
    }
    // Widening to double lets one merged_ field serve both types. A 32-bit int and a float both
    // convert exactly, so the comparison in mergeNode adds no rounding differences.
    double value(INode* node) const {
        return key_.type == NodePropertyType::Int ? double(readNodeInt(*node, key_)) : double(readNodeFloat(*node, key_));
    }
    void mergeNode(HWND, INode* node) override {
        if (!spin_)
            return;
        const double v = value(node);
        if (!hasValue_) {
            hasValue_ = true;
            merged_ = v;
            spin_->Enable();
            if (key_.type == NodePropertyType::Int)
                spin_->SetValue(int(v), FALSE);
            else
                spin_->SetValue(float(v), FALSE);
        } else if (!mixed_ && v != merged_) {
            // merged_ keeps the first node's value and is not compared again: once two nodes
            // differ, no later node can make the selection uniform.
            mixed_ = true;
            spin_->SetIndeterminate(TRUE);
        }
    }
    void applyToNode(HWND, INode* node) override {
        if (!spin_)
            return;
        if (key_.type == NodePropertyType::Int)
            writeNodeInt(*node, key_, spin_->GetIVal());
        else
            writeNodeFloat(*node, key_, spin_->GetFVal());
    }
    void onMessage(HWND, UINT msg, int) override {
        if (msg == CC_SPINNER_CHANGE)
            mixed_ = false;
    }
    void onControl(HWND dlg, int, UINT msg, int, INode* node) override {
        if (msg == CC_SPINNER_CHANGE)
            applyToNode(dlg, node);
    }

private:
    int editId_, spinId_;
    ISpinnerControl* spin_ = nullptr;
    double merged_ = 0;
};

class ColorPropertyControl : public NodePropertyControl {
public:
    ColorPropertyControl(const NodePropertyKey& k, int id) : NodePropertyControl(k), id_(id) {}
    ~ColorPropertyControl() override { releaseControl(); }
    int controlKind() const override { return ColorSwatch; }
    int controlId(int) const override { return id_; }
    void setupControl(HWND dlg) override {
        releaseControl();
        // The default, black, in 8-bit channels.
        const Color d(0, 0, 0);
        swatch_ = GetIColorSwatch(GetDlgItem(dlg, id_),
                                  Color(ColorChannel8(d.r) / 255.0f, ColorChannel8(d.g) / 255.0f,
                                        ColorChannel8(d.b) / 255.0f));
    }
    void releaseControl() override {
        ReleaseIColorSwatch(swatch_);
        swatch_ = nullptr;
    }
    void resetDisplay(HWND) override {
        hasValue_ = mixed_ = false;
        if (swatch_) {
            // The button face colour makes the swatch look blank, both with no selection and with
            // differing nodes. It is a display colour only: applyToNode would store it in the
            // nodes, which is why closeDialog tests mixed() first.
            swatch_->SetColor(ButtonFaceColor());
            swatch_->Disable();
        }
    }
    void mergeNode(HWND, INode* node) override {
        if (!swatch_)
            return;
        const Color v = readNodeColor(*node, key_);
        if (!hasValue_) {
            hasValue_ = true;
            merged_ = v;
            swatch_->Enable();
            swatch_->SetColor(v);
        } else if (!mixed_ && !(v == merged_)) {
            mixed_ = true;
            swatch_->SetColor(ButtonFaceColor());
        }
    }
    void applyToNode(HWND, INode* node) override {
        if (swatch_)
            writeNodeColor(*node, key_, swatch_->GetColor());
    }
    void onMessage(HWND, UINT msg, int) override {
        // A picked colour replaces the blank display, so the swatch again holds a real value that
        // Close may write.
        if (msg == CC_COLOR_CHANGE)
            mixed_ = false;
    }
    void onControl(HWND dlg, int, UINT msg, int, INode* node) override {
        if (msg == CC_COLOR_CHANGE)
            applyToNode(dlg, node);
    }

private:
    int id_;
    IColorSwatch* swatch_ = nullptr;
    Color merged_;
};

// Hidden and non-renderable nodes are left out, as are nodes without a base object. Geometry and
// shapes pass by super class alone; super class 0x60 passes only together with the one class id
// tested below.
class ObjectFilter : public NodeFilter {
public:
    bool accepts(INode* n) const override {
        if (!n || n->IsHidden() || !n->Renderable())
            return false;
        Object* base = n->GetBaseObject();
        if (!base)
            return false;
        const SClass_ID sc = base->SuperClassID();
        return sc == GEOMOBJECT_CLASS_ID || sc == SHAPE_CLASS_ID ||
               (sc == 0x60 && base->ClassID() == Class_ID(0x92aab38c, 0));
    }
};

// Unlike ObjectFilter this does not look at hidden or renderable state, so hidden lights are
// listed too.
class LightFilter : public NodeFilter {
public:
    bool accepts(INode* n) const override {
        Object* base = n ? n->GetBaseObject() : nullptr;
        return base && base->SuperClassID() == LIGHT_CLASS_ID;
    }
};

// Control ids: a spinner takes an edit and a spinner id, a check box or swatch one id from a
// range above the spinners' (so the first spinner of a dialog has its lowest id).
template <size_t N>
void makeControls(PropertyDialogDesc& d, const std::array<NodePropertyKey, N>& keys) {
    // With keys of type Int, Bool, Float the ids become edit 1100 and spinner 1101, check box
    // 1300, then edit 1102 and spinner 1103. The order of d.controls follows the key table, which
    // addTemplate relies on to pair controls with labels.
    int spinId = kFirstControl, buttonId = kFirstButton;
    // The controls keep a reference to their key, so k must refer to the table's own element, and
    // the table must outlive the dialog description. A copy made per iteration would leave them
    // dangling.
    for (const NodePropertyKey& k : keys) {
        switch (k.type) {
        case NodePropertyType::Bool:
            d.controls.push_back(std::make_unique<CheckPropertyControl>(k, buttonId++));
            break;
        case NodePropertyType::Color:
            d.controls.push_back(std::make_unique<ColorPropertyControl>(k, buttonId++));
            break;
        default:
            d.controls.push_back(std::make_unique<SpinnerPropertyControl>(k, spinId, spinId + 1));
            spinId += 2;
            break;
        }
    }
}

PropertyDialogDesc makeDesc(int dialogId, const NodeFilter* filter) {
    PropertyDialogDesc d;
    d.dialogId = dialogId;
    d.listId = kList;
    d.comboId = kCombo;
    d.closeId = kClose;
    d.filter = filter;
    return d;
}

// Dialog labels of the keys, in table order.
constexpr const char* kObjectLabels[19] = {
    "Motion blur samples ", "Generate GI", "Receive GI", "", "", "Generate caustics", "Receive caustics",
    "Caustics multiplier ", "Use default moblur samples", "Matte object", "Alpha contribution", "Shadows",
    "Affect alpha", "Color", "Brightness", "Reflection amount", "Refraction amount", "GI amount",
    "No GI on other mattes"};
// Entry i labels control i, so an added, removed or moved key needs the same change here.
constexpr const char* kLightLabels[6] = {"Generate caustics:", "Caustics multiplier: ", "Caustic subdivs: ",
                                         "Generate diffuse:", "Diffuse multiplier: ", "Diffuse subdivs: "};

// Collects the nodes in list order from the pointers stored as item data. LB_GETSEL gives a
// positive number for a selected row, 0 for an unselected one and LB_ERR, which is negative, on
// failure, hence the test for greater than 0.
std::vector<INode*> selectedNodes(const PropertyDialogDesc& d) {
    std::vector<INode*> nodes;
    const int n = int(SendMessage(d.list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++)
        if (SendMessage(d.list, LB_GETSEL, WPARAM(i), 0) > 0)
            if (auto* node = reinterpret_cast<INode*>(SendMessage(d.list, LB_GETITEMDATA, WPARAM(i), 0)))
                nodes.push_back(node);
    return nodes;
}

// The reset has to come before the merge because mergeNode takes the first node it sees after a
// reset as the reference value. With nothing selected the controls stay disabled.
void showSelection(PropertyDialogDesc& d) {
    for (auto& c : d.controls)
        c->resetDisplay(d.window);
    for (INode* n : selectedNodes(d))
        for (auto& c : d.controls)
            c->mergeNode(d.window, n);
}

// Rebuilding the list also replaces its selection: the selected rows are then the nodes selected
// in the scene.
void refill(PropertyDialogDesc& d) {
    SendMessage(d.list, LB_RESETCONTENT, 0, 0);
    fillNodeList(d.list, GetCOREInterface()->GetRootNode(), d.filter);
    fillSelectionSets(d.combo);
}

// Values are read from the live controls, so they are written before the controls are released. A
// key on which the nodes still differ is skipped and keeps its separate values.
void closeDialog(PropertyDialogDesc& d) {
    for (INode* n : selectedNodes(d))
        for (auto& c : d.controls)
            if (!c->mixed() && c->hasValue())
                c->applyToNode(d.window, n);
    for (auto& c : d.controls)
        c->releaseControl();
    // Done here because the handles are cleared next, after which a WM_ACTIVATE for this window no
    // longer gets past the window check in nodePropertiesDlgProc.
    EnableAccelerators();
    // The handle is saved first, since EndDialog still needs it once the description is marked as
    // not running.
    HWND w = d.window;
    d.window = d.list = d.combo = nullptr;
    EndDialog(w, IDOK);
}

} // namespace

// The binary search needs the table in ascending id order, which WM_INITDIALOG sets up. Edit field
// ids are not in the table: 1100 lands on the entry for 1101, fails the equality test and gives
// null.
NodePropertyControl* PropertyDialogDesc::find(int id) const {
    auto it = std::lower_bound(table.begin(), table.end(), id,
                               [](const std::pair<int, NodePropertyControl*>& e, int v) { return e.first < v; });
    return it != table.end() && it->first == id ? it->second : nullptr;
}

// Built on first use and kept for the life of the module. The filter is static as well because the
// description stores only its address.
PropertyDialogDesc& objectPropertiesDialog() {
    static ObjectFilter filter;
    static PropertyDialogDesc d = [] {
        PropertyDialogDesc desc = makeDesc(kDlgObjectProperties, &filter);
        makeControls(desc, kObjectPropertyKeys);
        return desc;
    }();
    return d;
}

PropertyDialogDesc& lightPropertiesDialog() {
    static LightFilter filter;
    static PropertyDialogDesc d = [] {
        PropertyDialogDesc desc = makeDesc(kDlgLightProperties, &filter);
        makeControls(desc, kLightPropertyKeys);
        return desc;
    }();
    return d;
}

void fillNodeList(HWND list, INode* node, const NodeFilter* filter) {
    if (!node)
        return;
    // A rejected node is only left out of the list; its children are still visited, so a visible
    // object below a hidden parent is found.
    if (!filter || filter->accepts(node)) {
        // The list box is sorted, so a new row can land anywhere. The returned position is used at
        // once for the item data and selection, before another insertion can shift it.
        int item = int(SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(node->GetName())));
        SendMessage(list, LB_SETITEMDATA, WPARAM(item), reinterpret_cast<LPARAM>(node));
        if (node->Selected())
            SendMessage(list, LB_SETSEL, TRUE, item);
    }
    for (int i = 0; i < node->NumberOfChildren(); i++)
        fillNodeList(list, node->GetChildNode(i), filter);
}

void fillSelectionSets(HWND combo) {
    SendMessage(combo, CB_RESETCONTENT, 0, 0);
    Interface* ip = GetCOREInterface();
    for (int i = 0; i < ip->GetNumNamedSelSets(); i++) {
        const std::string name = ip->GetNamedSelSetName(i);
        int item = int(SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str())));
        // The combo box is sorted too, so a row's position is not the set's index. If set 0 is
        // \"B\" and set 1 is \"A\", row 0 shows \"A\" and carries 1 as its item data.
        SendMessage(combo, CB_SETITEMDATA, WPARAM(item), i);
    }
}

// Sets or clears each row, so the set replaces the previous list selection instead of adding to
// it. Nodes are matched by pointer, and members the filter left out of the list have no effect.
void selectSelectionSet(int set, HWND list) {
    Interface* ip = GetCOREInterface();
    const int n = int(SendMessage(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) {
        auto* node = reinterpret_cast<INode*>(SendMessage(list, LB_GETITEMDATA, WPARAM(i), 0));
        bool member = false;
        for (int j = 0; j < ip->GetNamedSelSetItemCount(set) && !member; j++)
            member = ip->GetNamedSelSetItem(set, j) == node;
        SendMessage(list, LB_SETSEL, member, i);
    }
}

INT_PTR nodePropertiesDlgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* d = reinterpret_cast<PropertyDialogDesc*>(GetWindowLongPtr(hWnd, DWLP_USER));
    if (msg == WM_INITDIALOG) {
        d = reinterpret_cast<PropertyDialogDesc*>(lParam);
        SetWindowLongPtr(hWnd, DWLP_USER, lParam);
        if (!d)
            return FALSE;
        d->window = hWnd;
        d->list = GetDlgItem(hWnd, d->listId);
        d->combo = GetDlgItem(hWnd, d->comboId);
        refill(*d);
        // The description is reused, so entries from an earlier run would otherwise remain and
        // appear twice.
        d->table.clear();
        for (auto& c : d->controls) {
            c->setupControl(hWnd);
            for (int i = 0; i < c->idCount(); i++)
                d->table.emplace_back(c->controlId(i), c.get());
        }
        std::sort(d->table.begin(), d->table.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Comes last because it needs both the filled list and the attached controls; a spinner or
        // swatch without its handle ignores the merge.
        showSelection(*d);
        return TRUE;
    }
    // Turns away messages that arrive before WM_INITDIALOG has stored the description, and those
    // that arrive after closeDialog has cleared the window.
    if (!d || d->window != hWnd)
        return FALSE;
    switch (msg) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            EnableAccelerators();
        } else {
            // The scene may have changed while another window was active, so the list and its node
            // pointers are rebuilt before they are used again.
            refill(*d);
            showSelection(*d);
            DisableAccelerators();
        }
        return TRUE;
    case WM_CLOSE:
        closeDialog(*d);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == d->closeId || id == IDCANCEL) {
            closeDialog(*d);
            return TRUE;
        }
        if (id == d->listId && code == LBN_SELCHANGE) {
            showSelection(*d);
            // A hand-made selection no longer matches the chosen set, so the combo box is cleared.
            SendMessage(d->combo, CB_SETCURSEL, WPARAM(-1), 0);
            return TRUE;
        }
        if (id == d->comboId && code == CBN_SELENDOK) {
            const int item = int(SendMessage(d->combo, CB_GETCURSEL, 0, 0));
            if (item >= 0) {
                selectSelectionSet(int(SendMessage(d->combo, CB_GETITEMDATA, WPARAM(item), 0)), d->list);
                // LB_SETSEL sends no LBN_SELCHANGE, so the controls have to be refreshed
                // explicitly.
                showSelection(*d);
            }
            return TRUE;
        }
        // Other notifications, such as those of the edit fields, stop here; a click goes on to the
        // same lookup as the spinner and swatch messages.
        if (code != BN_CLICKED)
            return FALSE;
        [[fallthrough]];
    }
    case CC_SPINNER_CHANGE:
    case CC_COLOR_CHANGE: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        NodePropertyControl* c = d->find(id);
        if (!c)
            return FALSE;
        // Must run once before the loop: it settles the new control state, which onControl then
        // writes to each node.
        c->onMessage(hWnd, msg, code);
        for (INode* n : selectedNodes(*d))
            c->onControl(hWnd, id, msg, code, n);
        return TRUE;
    }
    default: return FALSE;
    }
}

namespace {
void addTemplate(HINSTANCE module, int dialogId, const char* caption, const PropertyDialogDesc& d,
                 const char* const* labels) {
    DialogTemplate t;
    t.id = dialogId;
    t.caption = caption;
    t.width = 320;
    t.height = 260;
    ControlTemplate& list = t.add(ControlKind::ListBox, kList, "", {7, 7, 120, 200});
    // Sorting is why rows are identified by item data, and multiple selection is what LB_SETSEL
    // and LB_GETSEL work with.
    list.sorted = true;
    list.multiSel = true;
    t.add(ControlKind::Label, -1, "Selection sets:", {7, 212, 60, 8});
    t.add(ControlKind::ComboBox, kCombo, "", {7, 222, 120, 100}).sorted = true;
    t.add(ControlKind::Button, kClose, "Close", {265, 240, 48, 14}).defaultButton = true;
    int y = 7;
    // Rows are 12 units apart from y = 7, so row 2 sits at 31. With 19 rows the last starts at 223
    // and ends at 233, just above the Close button at 240; a twentieth would reach 245.
    for (size_t i = 0; i < d.controls.size(); i++, y += 12) {
        const NodePropertyControl& c = *d.controls[i];
        const int id = c.controlId(0);
        switch (c.controlKind()) {
        case NodePropertyControl::CheckBox: {
            ControlTemplate& b = t.add(ControlKind::CheckBox, id, labels[i], {135, y, 120, 10});
            // The box does not change its own state on a click; CheckPropertyControl::onMessage
            // does. If both did, the two toggles would cancel out.
            b.manualCheck = true;
            break;
        }
        case NodePropertyControl::ColorSwatch:
            t.add(ControlKind::Label, -1, labels[i], {135, y, 80, 8});
            t.add(ControlKind::ColorSwatch, id, "", {220, y, 30, 10});
            break;
        default:
            t.add(ControlKind::Label, -1, labels[i], {135, y, 80, 8});
            // Matches makeControls, where the edit field has the id just below its spinner.
            // SetupIntSpinner and SetupFloatSpinner are given this same pair.
            t.add(ControlKind::Edit, id - 1, "", {220, y, 40, 10});
            t.add(ControlKind::Spinner, id, "", {262, y, 8, 10});
            break;
        }
    }
    RegisterDialogTemplate(module, t);
}
} // namespace

void registerPropertiesTemplates(HINSTANCE module) {
    addTemplate(module, kDlgObjectProperties, "Orvo object properties", objectPropertiesDialog(), kObjectLabels);
    addTemplate(module, kDlgLightProperties, "Orvo light properties", lightPropertiesDialog(), kLightLabels);
}
