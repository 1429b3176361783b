#pragma once
// Utility plug-ins: objects the host's utility panel opens. While a utility is open the host
// hands it the panel (IUtil), whose rollup window shows the utility's pages; the host closes
// it again with EndEditParams.

#include "host/ui/RollupWindow.h"

class Interface;

// The utility panel as a utility sees it: the command panel's rollups.
class IUtil : public IRollupHost {
public:
    RollupWindow* GetIRollup() override { return &CommandPanelRollups(); }
    // The utility asks to be closed (counted by the headless host).
    virtual void CloseUtility() { closes_++; }
    int CloseCount() const { return closes_; }

private:
    int closes_ = 0;
};

class UtilityObj {
public:
    virtual ~UtilityObj() = default;
    virtual void BeginEditParams(Interface* ip, IUtil* iu) = 0;
    virtual void EndEditParams(Interface* ip, IUtil* iu) = 0;
    virtual void SelectionSetChanged(Interface*, IUtil*) {}
    virtual void DeleteThis() = 0;
    virtual void SetStartupParam(const char*) {}
};
