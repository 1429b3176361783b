#include "host/mtl/MtlBase.h"

#include "host/mtl/NameEnumCallback.h"
#include "host/mtl/Texmap.h"

void MtlBase::Update(TimeValue t, Interval& valid) {
    valid &= Validity(t);
    for (int i = 0; i < NumSubMtlBases(); i++)
        if (MtlBase* m = GetSubMtlBase(i))
            m->Update(t, valid);
}

ULONG MtlBase::Requirements(int subMtlNum) {
    ULONG req = LocalRequirements(subMtlNum);
    for (int i = 0; i < NumSubTexmaps(); i++)
        if (Texmap* m = GetSubTexmap(i); m && SubTexmapOn(i))
            req |= m->Requirements(subMtlNum);
    return req;
}

void MtlBase::MappingsRequired(int subMtlNum, BitArray& mapreq, BitArray& bumpreq) {
    LocalMappingsRequired(subMtlNum, mapreq, bumpreq);
    for (int i = 0; i < NumSubTexmaps(); i++)
        if (Texmap* m = GetSubTexmap(i); m && SubTexmapOn(i))
            m->MappingsRequired(subMtlNum, mapreq, bumpreq);
}

MtlBase* MtlBase::GetSubMtlBase(int i) {
    return GetSubTexmap(i);
}

int MtlBase::LoadMapFiles(TimeValue t) {
    int ok = 1;
    for (int i = 0; i < NumSubMtlBases(); i++)
        if (MtlBase* m = GetSubMtlBase(i))
            ok &= m->LoadMapFiles(t);
    return ok;
}

void MtlBase::EnumAuxFiles(NameEnumCallback& cb, DWORD flags) {
    if (flags & FILE_ENUM_CHECK_AWORK1) {
        if (TestAFlag(A_WORK1))
            return;
        SetAFlag(A_WORK1);
    }
    EnumOwnAuxFiles(cb, flags);
    if (flags & FILE_ENUM_DONT_RECURSE)
        return;
    for (int i = 0; i < NumSubMtlBases(); i++)
        if (MtlBase* m = GetSubMtlBase(i))
            m->EnumAuxFiles(cb, flags);
}

void MtlBase::CloneBaseFrom(MtlBase* from, RemapDir& remap) {
    BaseClone(from, this, remap);
    name_ = from->name_;
    gbufID_ = from->gbufID_;
}
