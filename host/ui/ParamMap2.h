#pragma once
// Parameter maps: the controls of a rollout bound two-way to a parameter block, through the
// control descriptions of the block's descriptor (ParamBlockDesc2.h).
//
// A map makes its rollout panel from the module's template, finds each parameter's controls
// by id and shows the parameter's value in them. A user's action on a bound control sets the
// parameter (the block clamps it) and a change of the parameter, by whatever means, shows the
// stored value again in every open map of the block. A control that the template lacks is
// skipped. The map's user dialog procedure sees every message of the rollout after the map;
// the map owns it and calls its DeleteThis when the map goes.
//
// Renderer pages make their maps with CreateRParamMap2 (in the render settings), objects in
// the command panel with CreateCPParamMap2, materials with CreateMParamMap2 (material editor).

#include <string>
#include <vector>

#include "host/core/ParamBlockDesc2.h"
#include "host/core/Time.h"
#include "host/ui/RollupWindow.h"

class IParamBlock2;
class IObjParam;
class ReferenceTarget;
class IParamMap2;

class ParamMap2UserDlgProc {
public:
    virtual ~ParamMap2UserDlgProc() = default;
    // Answers whether the message was handled.
    virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                            LPARAM lParam) = 0;
    virtual void DeleteThis() = 0;
    virtual void SetThing(ReferenceTarget*) {}
    virtual void Update(TimeValue) {}
    virtual void SetParamBlock(IParamBlock2*) {}
    virtual void UpdateSubMaps() {}
};

class IParamMap2 {
public:
    IParamMap2(IParamBlock2* pb, int mapId);
    ~IParamMap2();
    IParamMap2(const IParamMap2&) = delete;
    IParamMap2& operator=(const IParamMap2&) = delete;

    // The rollout's dialog while it exists.
    HWND GetHWnd() const { return hwnd_; }
    IParamBlock2* GetParamBlock() const { return pb_; }
    ParamBlockDesc2* GetDesc() const;
    int GetMapID() const { return mapId_; }

    // Owned; the previous procedure is deleted. A procedure set while the rollout exists
    // gets WM_INITDIALOG at once.
    void SetUserDlgProc(ParamMap2UserDlgProc* proc);
    ParamMap2UserDlgProc* GetUserDlgProc() const { return userProc_; }

    // The controls of a parameter: enabled or not, shown or not. Ids the map does not show are
    // ignored.
    void Enable(ParamID id, BOOL onOff);
    void Show(ParamID id, BOOL onOff);
    // Shows the stored values again: of every parameter, or of one.
    void Invalidate();
    void Invalidate(ParamID id);
    // Whether the map shows the parameter (its block declares it with a control).
    bool Holds(ParamID id) const;

    // Makes the rollout in `host`; false without the template.
    bool open(IRollupHost* host, HINSTANCE module, int templateId, const char* title, DWORD flags,
              int category);
    // Destroys the rollout.
    void close();

private:
    static INT_PTR mapDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    void bind();
    void refresh(const ParamDef& d);
    bool fromControl(UINT msg, WPARAM wp, LPARAM lp);
    std::vector<Window*> controlsOf(const ParamDef& d) const;
    TimeValue now() const;

    IParamBlock2* pb_;
    int mapId_;
    HWND hwnd_ = nullptr;
    IRollupHost* host_ = nullptr;
    ParamMap2UserDlgProc* userProc_ = nullptr;
};

IParamMap2* CreateRParamMap2(int mapId, IParamBlock2* pb, IRendParams* ip, HINSTANCE module,
                             int templateId, const char* title, DWORD flags,
                             ParamMap2UserDlgProc* proc = nullptr, int category = ROLLUP_CAT_STANDARD);
void DestroyRParamMap2(IParamMap2* map);
IParamMap2* CreateCPParamMap2(int mapId, IParamBlock2* pb, IObjParam* ip, HINSTANCE module,
                              int templateId, const char* title, DWORD flags,
                              ParamMap2UserDlgProc* proc = nullptr, int category = ROLLUP_CAT_STANDARD);
void DestroyCPParamMap2(IParamMap2* map);
IParamMap2* CreateMParamMap2(int mapId, IParamBlock2* pb, IMtlParams* ip, HINSTANCE module,
                             int templateId, const char* title, DWORD flags,
                             ParamMap2UserDlgProc* proc = nullptr, int category = ROLLUP_CAT_STANDARD);
void DestroyMParamMap2(IParamMap2* map);

// The block's open maps show parameter `id` again (-1: every parameter). The blocks call it
// after each change.
void RefreshParamMaps(IParamBlock2* pb, ParamID id);
// The open maps of blocks of `pbd` (or, with null, of every descriptor of `cd`) show their
// values again.
void InvalidateParamMaps(ClassDesc2* cd, ParamBlockDesc2* pbd);

// The material editor's automatic rollouts of an object: one map per block whose descriptor
// asks for automatic UI.
class IAutoMParamDlg {
public:
    IAutoMParamDlg() = default;
    ~IAutoMParamDlg();
    void AddMap(IParamMap2* m) { maps_.push_back(m); }
    int NumMaps() const { return int(maps_.size()); }
    IParamMap2* GetMap(int i) const { return i >= 0 && i < NumMaps() ? maps_[size_t(i)] : nullptr; }
    void DeleteThis() { delete this; }

private:
    std::vector<IParamMap2*> maps_;
};
