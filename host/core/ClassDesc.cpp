/*
 * Keeps a class's parameter-block descriptors and its current edit session, and forwards refresh
 * requests to the parameter maps.
 */
#include "host/core/ClassDesc.h"

#include <algorithm>

#include "host/ui/ParamMap2.h"

void ClassDesc::BeginEditParams(IObjParam*, ReferenceMaker*, ULONG, Animatable*) {}

void ClassDesc::EndEditParams(IObjParam*, ReferenceMaker*, ULONG, Animatable*) {}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* pbd) {
    if (pbd && std::find(pbDescs_.begin(), pbDescs_.end(), pbd) == pbDescs_.end())
        pbDescs_.push_back(pbd);
}

void ClassDesc2::BeginEditParams(IObjParam* ip, ReferenceMaker* obj, ULONG, Animatable*) {
    editIp_ = ip;
    editObj_ = obj;
}

void ClassDesc2::EndEditParams(IObjParam*, ReferenceMaker* obj, ULONG, Animatable*) {
    // Only the object being edited closes its rollouts; a stale end is ignored.
    if (obj == editObj_ || !obj) {
        editIp_ = nullptr;
        editObj_ = nullptr;
    }
}

void ClassDesc2::InvalidateUI() {
    invalidateCount_++;
    InvalidateParamMaps(this, nullptr);
}

void ClassDesc2::InvalidateUI(ParamBlockDesc2* pbd) {
    invalidateCount_++;
    // A null descriptor is counted but not forwarded, because null is what the overload above
    // passes to refresh all blocks.
    if (pbd)
        InvalidateParamMaps(this, pbd);
}
