#pragma once
// Dialog templates: the layout of a plug-in's dialogs, kept as data per module.
//
// A plug-in registers its templates under its module handle; CreateDialogParam and
// DialogBoxParam build a dialog's controls from them. A control placed at x at or beyond the
// template's width lies outside the dialog: it exists (the dialog's code may talk to it) but a
// user never sees it, and scripted actions on it are refused as on a hidden control.

#include <string>
#include <vector>

#include "host/core/HostTypes.h"
#include "host/ui/Window.h"

struct ControlTemplate {
    int id = 0;
    ControlKind kind = ControlKind::Label;
    std::string text;
    DlgRect rect;
    std::string className;   // Custom controls
    bool sorted = false;     // combo and list boxes
    bool multiSel = false;   // list boxes: extended selection
    bool editField = false;  // combo boxes with an edit field
    bool disabled = false;
    bool defaultButton = false;
    bool manualCheck = false;  // check boxes the dialog toggles itself
    int group = 0;             // radio buttons of one group
};

struct DialogTemplate {
    int id = 0;
    std::string caption;
    int width = 0, height = 0;
    std::vector<ControlTemplate> controls;

    // Appends a control; answers it for further settings.
    ControlTemplate& add(ControlKind kind, int id, std::string text, DlgRect rect = {});
    const ControlTemplate* find(int id) const;
};

// Registers (or replaces) a template of `module`.
void RegisterDialogTemplate(HINSTANCE module, DialogTemplate t);
// The template, or null when the module has none with that id.
const DialogTemplate* FindDialogTemplate(HINSTANCE module, int id);
// Forgets every template of the module (at its unload).
void UnregisterDialogTemplates(HINSTANCE module);
