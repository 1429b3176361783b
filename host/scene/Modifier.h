#pragma once
// Modifiers of the host: objects in a derived object's stack that change the object below
// them. Object-space modifiers (super class 0x810) work in the object's own space;
// world-space modifiers (0x820) are applied by the node after its object transform, in
// world space. A modifier whose flag word carries A_MOD_DISABLED (0x20) is skipped by
// evaluation. Modifiers are referenced by their derived object and run on the host's thread.

#include "host/core/Animatable.h"
#include "host/core/Box.h"
#include "host/core/HostTypes.h"
#include "host/core/Matrix3.h"
#include "host/scene/Object.h"

class INode;
class IObjParam;

// Channels of an object that a modifier reads or changes.
using ChannelMask = DWORD;
constexpr ChannelMask TOPO_CHANNEL = 1u << 0;
constexpr ChannelMask GEOM_CHANNEL = 1u << 1;
constexpr ChannelMask TEXMAP_CHANNEL = 1u << 2;
constexpr ChannelMask MTL_CHANNEL = 1u << 3;
constexpr ChannelMask SELECT_CHANNEL = 1u << 4;
constexpr ChannelMask DISP_ATTRIB_CHANNEL = 1u << 6;
constexpr ChannelMask VERTCOLOR_CHANNEL = 1u << 7;
constexpr ChannelMask ALL_CHANNELS = 0xFFFFFFFFu;

// The modifier's flag bit that switches it off (in the Animatable flag word).
constexpr uint32_t A_MOD_DISABLED = 0x20;

// Per-application data of a modifier: the transform from the object into the modifier's
// own space and the object's box there.
class ModContext {
public:
    Matrix3 tm;
    Box3 box;
};

class Modifier : public ReferenceTarget {
public:
    virtual ChannelMask ChannelsUsed() { return GEOM_CHANNEL | TOPO_CHANNEL; }
    virtual ChannelMask ChannelsChanged() { return GEOM_CHANNEL; }
    // The object type the modifier works on; evaluation converts the object to it.
    virtual Class_ID InputType() { return triObjectClassID; }
    // Changes the object of os in place (os->obj has the input type).
    virtual void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
    // The interval around t over which the modifier's effect does not change.
    virtual Interval LocalValidity(TimeValue t) { (void)t; return FOREVER; }
    virtual void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
        (void)ip; (void)flags; (void)prev;
    }
    virtual void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
        (void)ip; (void)flags; (void)next;
    }

    // Switching a modifier on or off tells its dependents, so evaluated results go stale.
    bool IsEnabled() const { return !TestAFlag(A_MOD_DISABLED); }
    void EnableMod() {
        ClearAFlag(A_MOD_DISABLED);
        NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
    void DisableMod() {
        SetAFlag(A_MOD_DISABLED);
        NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
};

class OSModifier : public Modifier {
public:
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
};

class WSModifier : public Modifier {
public:
    SClass_ID SuperClassID() override { return WSM_CLASS_ID; }
};
