/*
 * Implements the walks that materials and maps share, each descending through virtual counts and
 * getters, so a subclass changes a walk by overriding those. Update, file loading and file
 * enumeration follow the sub-object list, which for materials also holds the sub-materials; the
 * requirement queries follow sub-maps only, and only those switched on. The name and G-buffer id
 * are copied on cloning and stored as two chunks.
 */
#include "host/mtl/MtlBase.h"

#include "host/core/ChunkIO.h"
#include "host/core/NameEnumCallback.h"
#include "host/mtl/Texmap.h"

void MtlBase::Update(TimeValue t, Interval& valid) {
    valid &= Validity(t);
    // SubTexmapOn is not asked here, so maps that are switched off are brought to time t as well
    // and also narrow the interval.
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
    // One failure turns the result to 0 for good, but the loop goes on, so the remaining
    // sub-objects still load their files.
    int ok = 1;
    for (int i = 0; i < NumSubMtlBases(); i++)
        if (MtlBase* m = GetSubMtlBase(i))
            ok &= m->LoadMapFiles(t);
    return ok;
}

void MtlBase::EnumAuxFiles(NameEnumCallback& cb, DWORD flags) {
    // An object that is turned away here skips its sub-objects too, not just its own files.
    if (!markForAuxFiles(flags))
        return;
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

namespace {
constexpr unsigned short kNameChunk = 0x1000;
constexpr unsigned short kGBufIDChunk = 0x1001;
} // namespace

IOResult MtlBase::SaveBaseData(ISave* isave) {
    isave->BeginChunk(kNameChunk);
    if (isave->WriteCString(name_) != IO_OK)
        return IO_ERROR;
    if (isave->EndChunk() != IO_OK)
        return IO_ERROR;
    isave->BeginChunk(kGBufIDChunk);
    if (isave->WriteInt32(gbufID_) != IO_OK)
        return IO_ERROR;
    return isave->EndChunk();
}

IOResult MtlBase::LoadBaseData(ILoad* iload) {
    IOResult res;
    while ((res = iload->OpenChunk()) == IO_OK) {
        switch (iload->CurChunkID()) {
        case kNameChunk: {
            std::string name;
            // Reading into a local keeps the present name when the read fails.
            res = iload->ReadCStringChunk(name);
            if (res == IO_OK)
                name_ = std::move(name);
            break;
        }
        case kGBufIDChunk: {
            int32_t id = 0;
            res = iload->ReadInt32(id);
            if (res == IO_OK)
                gbufID_ = id;
            break;
        }
        // An unknown chunk leaves res at IO_OK from OpenChunk, so it is simply closed and the loop
        // moves on.
        default:
            break;
        }
        if (res != IO_OK)
            return res;
        if ((res = iload->CloseChunk()) != IO_OK)
            return res;
    }
    // IO_END is the normal way out of the loop and counts as success; another code from OpenChunk
    // is passed on as the error.
    return res == IO_END ? IO_OK : res;
}
