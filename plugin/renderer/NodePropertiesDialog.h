#pragma once
// The object and light properties dialogs: "Orvo object properties" lists the scene's
// renderable objects, "Orvo light properties" its lights; the user selects nodes (or a named
// selection set) and edits the Orvo_ user-property keys of all selected nodes at once. A
// control shows the common value of the selection, or a mixed state when the nodes differ;
// a change reaches the selected nodes at once, and Close writes every control that is not
// mixed to them.

#include <memory>
#include <vector>

#include "common/records/NodePropertyKeys.h"
#include "host/ui/CustomControls.h"

class INode;

// One edited key.
class NodePropertyControl {
public:
    enum Kind { IntSpinner = 0, FloatSpinner = 1, CheckBox = 2, ColorSwatch = 3 };
    explicit NodePropertyControl(const NodePropertyKey& key) : key_(key) {}
    virtual ~NodePropertyControl() = default;

    virtual int controlKind() const = 0;
    virtual void setupControl(HWND dlg) = 0;
    virtual void releaseControl() {}
    // No value, control disabled.
    virtual void resetDisplay(HWND dlg) = 0;
    // Takes one selected node's value into the display.
    virtual void mergeNode(HWND dlg, INode* node) = 0;
    // Writes the displayed value to the node.
    virtual void applyToNode(HWND dlg, INode* node) = 0;
    int idCount() const { return 1; }
    virtual int controlId(int index) const = 0;
    // A message of the control: writes to the node when it is the control's change message.
    virtual void onControl(HWND dlg, int id, UINT msg, int code, INode* node) = 0;
    // Called once per message before onControl runs for the nodes (a check box toggles).
    virtual void onMessage(HWND, UINT, int) {}
    bool mixed() const { return mixed_; }
    bool hasValue() const { return hasValue_; }
    const NodePropertyKey& key() const { return key_; }

protected:
    const NodePropertyKey& key_;
    bool hasValue_ = false;
    bool mixed_ = false;
};

class NodeFilter {
public:
    virtual ~NodeFilter() = default;
    virtual bool accepts(INode* node) const = 0;
};

// The controls of one dialog and its ids.
struct PropertyDialogDesc {
    std::vector<std::unique_ptr<NodePropertyControl>> controls;
    int dialogId = 0;
    int listId = 0;
    int comboId = 0;
    int closeId = 0;
    const NodeFilter* filter = nullptr;
    // While the dialog runs.
    HWND window = nullptr;
    HWND list = nullptr;
    HWND combo = nullptr;
    std::vector<std::pair<int, NodePropertyControl*>> table;  // by ascending id

    // The control of a message's id; null for an id the table lacks.
    NodePropertyControl* find(int id) const;
};

PropertyDialogDesc& objectPropertiesDialog();
PropertyDialogDesc& lightPropertiesDialog();

INT_PTR nodePropertiesDlgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Adds the nodes the filter accepts (depth first from the root, the root included), each with
// the node as item data, selected when the node is selected in the scene.
void fillNodeList(HWND list, INode* node, const NodeFilter* filter);
void fillSelectionSets(HWND combo);
void selectSelectionSet(int set, HWND list);

// The templates of dialogs 128 and 132.
void registerPropertiesTemplates(HINSTANCE module);
