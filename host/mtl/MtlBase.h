#pragma once
// The common base of materials (Mtl) and texture maps (Texmap).
//
// A material or map is a reference target; its sub-maps are references it holds. Before a
// render the host calls Update(t, valid) on the host's thread, which brings every cache of
// the object (and of its sub-maps) to time t and narrows `valid` to the interval over which
// the result stays the same. After that, shading (Mtl::Shade, Texmap::EvalColor, ...) runs
// on every render thread at once and only reads the object.
//
// Requirements tell the renderer what a material needs at a face (two-sided shading,
// transparency, ...); mapping requirements tell it which map channels must carry
// coordinates. Both include what the enabled sub-maps need.

#include <string>

#include "host/core/Animatable.h"
#include "host/core/BitArray.h"
#include "host/core/HostTypes.h"
#include "host/core/NameEnumCallback.h"
#include "host/core/Time.h"

class ShadeContext;
class Texmap;

// Requirement flags (MtlBase::Requirements).
constexpr ULONG MTLREQ_2SIDE = 0x1;               // shade back faces as front faces
constexpr ULONG MTLREQ_TRANSP = 0x8;              // may be transparent
constexpr ULONG MTLREQ_FACEMAP = 0x20;            // maps span each face
constexpr ULONG MTLREQ_ADDITIVE_TRANSP = 0x4000;  // the colour adds to what lies behind
constexpr ULONG MTLREQ_DISPLACEMAP = 0x100000;    // displaces geometry at render time

// Map states of a sub-map slot (StdMat::MapState).
constexpr int MAPSTATE_NONE = 0;  // no map in the slot
constexpr int MAPSTATE_OFF = 1;   // a map that is switched off
constexpr int MAPSTATE_ON = 2;    // a map in use

// The highest map channel a mapping requirement can name.
constexpr int kMaxMapChannel = 99;

class MtlBase : public ReferenceTarget {
public:
    const std::string& GetName() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // The material effects (G-buffer) channel a shade call reports.
    int GetGBufID() const { return gbufID_; }
    void SetGBufID(int id) { gbufID_ = id; }

    // --- time -----------------------------------------------------------------------
    // Brings the object, its sub-maps and sub-materials to time t and narrows `valid` to
    // their validity. Host thread only.
    virtual void Update(TimeValue t, Interval& valid);
    // The interval around t over which the object's own values stay the same.
    virtual Interval Validity(TimeValue t) { (void)t; return FOREVER; }
    // Back to the class's default values.
    virtual void Reset() {}

    // --- requirements ---------------------------------------------------------------
    // What the object itself needs at faces with sub-material number subMtlNum
    // (-1: any face).
    virtual ULONG LocalRequirements(int subMtlNum) { (void)subMtlNum; return 0; }
    // LocalRequirements together with those of every enabled sub-map.
    virtual ULONG Requirements(int subMtlNum);
    // Sets the bits of the map channels the object itself reads (mapreq) and of those it
    // needs bump vectors for (bumpreq).
    virtual void LocalMappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) {
        (void)subMtlNum; (void)mapreq; (void)bumpreq;
    }
    // LocalMappingsRequired together with that of every enabled sub-map.
    virtual void MappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq);

    // --- sub-maps ---------------------------------------------------------------------
    virtual int NumSubTexmaps() { return 0; }
    // Null for an empty slot or an index out of range.
    virtual Texmap* GetSubTexmap(int i) { (void)i; return nullptr; }
    // Puts a map (or null) into slot i; an index out of range is ignored.
    virtual void SetSubTexmap(int i, Texmap* m) { (void)i; (void)m; }
    // Whether the map in slot i is switched on (1) or off (0).
    virtual int SubTexmapOn(int i) { (void)i; return 1; }
    virtual std::string GetSubTexmapSlotName(int i) { (void)i; return {}; }

    // --- files ------------------------------------------------------------------------
    // Loads the files of the object and its sub-maps (bitmaps) for time t. Answers 1 when
    // everything loaded, 0 when a file failed (the object then shades without it).
    virtual int LoadMapFiles(TimeValue t);
    // Reports the object's auxiliary files to cb (EnumOwnAuxFiles), then, unless flags
    // hold FILE_ENUM_DONT_RECURSE, those of its sub-maps and sub-materials. With
    // FILE_ENUM_CHECK_AWORK1 an object already carrying A_WORK1 reports nothing, and every
    // object that reports gets the mark (the caller clears it afterwards).
    void EnumAuxFiles(NameEnumCallback& cb, DWORD flags) override;

    // What every material and map carries (name, G-buffer id) as chunks 0x1000 and 0x1001
    // of the current chunk; a class calls these from its own Save and Load (inside a chunk of
    // its choosing). Load reads the chunks it knows, skips the others and keeps the values
    // of the chunks that are absent.
    IOResult SaveBaseData(ISave* isave);
    IOResult LoadBaseData(ILoad* iload);

protected:
    // Copies what every material and map carries (flags, name, G-buffer id) into a clone.
    void CloneBaseFrom(MtlBase* from, RemapDir& remap);
    // The object's own files, with the same flags; none by default.
    virtual void EnumOwnAuxFiles(NameEnumCallback& cb, DWORD flags) { (void)cb; (void)flags; }
    // The sub-objects EnumAuxFiles and LoadMapFiles descend into: the sub-maps by default;
    // materials add their sub-materials.
    virtual int NumSubMtlBases() { return NumSubTexmaps(); }
    virtual MtlBase* GetSubMtlBase(int i);

private:
    std::string name_;
    int gbufID_ = 0;
};
