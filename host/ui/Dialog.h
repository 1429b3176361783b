#pragma once
// Dialogs of the headless host: built from templates (DialogTemplate.h), modeless inside a
// rollup window or modal.
//
// A modal dialog (DialogBoxParam) has no user at the screen: it is driven by the process's
// script of user actions (UserActions.h). Between actions it delivers posted messages; it ends
// when its procedure calls EndDialog. When the script has no action left, the dialog's default
// button is pressed in quiet mode (and, without a default button, the dialog is told to close);
// outside quiet mode it is told to close. A dialog that still runs after that is ended with
// IDCANCEL, so a script can never leave the host waiting.

#include <string>

#include "host/ui/DialogTemplate.h"
#include "host/ui/Window.h"

// Window classes for custom controls; the class's procedure becomes the control's.
BOOL RegisterWindowClass(HINSTANCE module, const char* name, WNDPROC proc);
BOOL UnregisterWindowClass(HINSTANCE module, const char* name);
bool IsWindowClassRegistered(const char* name);

// A dialog from template `templateId` of `module`, a child of `parent` when one is given
// (a rollup panel), after WM_INITDIALOG with `param`. Null when there is no such template.
HWND CreateDialogParam(HINSTANCE module, int templateId, HWND parent, DLGPROC proc, LPARAM param);

// Runs a modal dialog owned by `owner` (see above); answers what EndDialog was given, or -1
// when there is no such template.
INT_PTR DialogBoxParam(HINSTANCE module, int templateId, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dlg, INT_PTR result);

// The modal dialogs running now, innermost last (for tests and dumps).
int ModalDepth();
HWND ModalDialog(int depth);
