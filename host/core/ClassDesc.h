#pragma once
// Class descriptors: how the host learns about a plug-in class and makes its instances.
//
// Every class a plug-in offers (and every built-in host class) is described by one
// ClassDesc, normally a static object of the library that lives until the library is
// unloaded. The host's class directory keeps pointers to them; it never owns or deletes a
// descriptor. ClassDesc2 adds the bookkeeping of the class's parameter-block descriptors
// (ParamBlockDesc2, which register themselves with their class when they are built) and
// the hooks through which the parameter blocks and their rollouts are made and edited.
// Descriptors are used on the host's thread only.

#include <vector>

#include "host/core/ClassID.h"
#include "host/core/HostTypes.h"

class Animatable;
class ReferenceMaker;
class ReferenceTarget;
class IObjParam;
class IMtlParams;
class IAutoMParamDlg;
class ParamBlockDesc2;

class ClassDesc {
public:
    virtual ~ClassDesc() = default;

    // Whether users may create the class (listed in the host's creation lists).
    virtual int IsPublic() = 0;
    // A new instance; `loading` is true when the host creates it to load it from a file.
    // Most classes answer an Animatable; utility classes may answer other objects.
    virtual void* Create(BOOL loading = FALSE) = 0;
    // Texts may be null ("no text").
    virtual const char* ClassName() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const char* Category() = 0;
    // The scripting name of the class; null when it has none.
    virtual const char* InternalName() { return nullptr; }
    // The module that holds the class's resources.
    virtual HINSTANCE HInstance() { return nullptr; }

    // The class's object starts (ends) being edited in the host's command panel.
    virtual void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags,
                                 Animatable* prev);
    virtual void EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags,
                               Animatable* next);

};

// The block id of a parameter-block descriptor. Defined with the parameter blocks
// (ParamBlock2.cpp), which own the descriptor's layout.
short ParamBlockDescID(const ParamBlockDesc2* pbd);

class ClassDesc2 : public ClassDesc {
public:
    // The class's parameter-block descriptors, in the order they were added.
    int NumParamBlockDescs() const { return int(pbDescs_.size()); }
    // Null for an index out of range.
    ParamBlockDesc2* GetParamBlockDesc(int i) const {
        return i >= 0 && i < NumParamBlockDescs() ? pbDescs_[size_t(i)] : nullptr;
    }
    // Null when no descriptor has that block id.
    ParamBlockDesc2* GetParamBlockDescByID(short id) const {
        for (ParamBlockDesc2* pbd : pbDescs_)
            if (ParamBlockDescID(pbd) == id)
                return pbd;
        return nullptr;
    }
    // Appends a descriptor (not owned); a null or already listed one is not added.
    void AddParamBlockDesc(ParamBlockDesc2* pbd);
    void ClearParamBlockDescs() { pbDescs_.clear(); }

    // Creates the blocks of every descriptor flagged for automatic construction and sets
    // each as `owner`'s reference at the descriptor's reference index. Defined with the
    // parameter blocks (ParamBlock2.cpp).
    void MakeAutoParamBlocks(ReferenceMaker* owner);

    // Remembers the object being edited while its rollouts are open.
    void BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags,
                         Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG flags,
                       Animatable* next) override;
    // The object whose rollouts are open; null when none is being edited.
    ReferenceMaker* EditObject() const { return editObj_; }
    IObjParam* EditInterface() const { return editIp_; }

    // Asks the open rollouts of all blocks (or of one block's descriptor) to show the
    // current values again. Counted, so that a caller can see that a refresh was asked.
    virtual void InvalidateUI();
    virtual void InvalidateUI(ParamBlockDesc2* pbd);
    int InvalidateCount() const { return invalidateCount_; }

    // The automatic material-editor dialogs of the class's blocks. Defined with the
    // parameter maps.
    IAutoMParamDlg* CreateParamDlgs(HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj);

private:
    std::vector<ParamBlockDesc2*> pbDescs_;
    ReferenceMaker* editObj_ = nullptr;
    IObjParam* editIp_ = nullptr;
    int invalidateCount_ = 0;
};
