#pragma once
// The renderer's page in the host's render settings: made by Renderer::CreateParamDialog,
// told whether the user accepted or rejected the changes, released with DeleteThis.

class RendParamDlg {
public:
    // The user pressed OK: keep the values shown.
    virtual void AcceptParams() = 0;
    // The user cancelled: restore the values from before the dialog.
    virtual void RejectParams() {}
    virtual void DeleteThis() = 0;

protected:
    virtual ~RendParamDlg() = default;
};
