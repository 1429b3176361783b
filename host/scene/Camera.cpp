/*
 * Keeps one camera state that holds for all times: setters limit their input before storing it,
 * and EvalCameraState copies the whole state out. The time arguments are ignored. A NaN or
 * infinite distance or angle leaves the old value in place.
 */
#include "host/scene/Camera.h"

#include <algorithm>
#include <cmath>

Class_ID GenCamera::ClassID() {
    return type_ == TARGETED_CAMERA ? TARGET_CAMERA_CLASS_ID : FREE_CAMERA_CLASS_ID;
}

void GenCamera::GetClassName(std::string& s) {
    s = type_ == TARGETED_CAMERA ? "Target Camera" : "Free Camera";
}

// Leaves `valid` untouched, since a constant state narrows no interval; a null `cs` is accepted.
RefResult GenCamera::EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) {
    (void)t;
    (void)valid;
    if (cs)
        *cs = state_;
    return REF_SUCCEED;
}

RefTargetHandle GenCamera::Clone(RemapDir& remap) {
    auto* c = new GenCamera(type_);
    c->state_ = state_;
    BaseClone(this, c, remap);
    return c;
}

void GenCamera::SetFOV(TimeValue t, float f) {
    (void)t;
    constexpr float kPi = 3.14159265f;
    // The margin of 1e-4 keeps the angle strictly between 0 and pi.
    if (std::isfinite(f))
        state_.fov = std::clamp(f, 1e-4f, kPi - 1e-4f);
}

void GenCamera::SetTDist(TimeValue t, float d) {
    (void)t;
    if (std::isfinite(d))
        state_.tdist = std::max(d, 0.0f);
}

void GenCamera::SetClipDist(TimeValue t, int which, float d) {
    (void)t;
    if (!std::isfinite(d))
        return;
    d = std::max(d, 0.0f);
    // The plane being set wins and pushes the other along: with 1 and 1000 stored, a hither of
    // 2000 moves yon to 2000 too.
    if (which == CAM_HITHER_CLIP) {
        state_.hither = d;
        state_.yon = std::max(state_.yon, d);
    } else if (which == CAM_YON_CLIP) {
        state_.yon = d;
        state_.hither = std::min(state_.hither, d);
    }
}

float GenCamera::GetClipDist(TimeValue t, int which) const {
    (void)t;
    return which == CAM_HITHER_CLIP ? state_.hither : state_.yon;
}

// Unlike the clip planes, near and far are stored independently, so near may exceed far.
void GenCamera::SetEnvRange(TimeValue t, int which, float d) {
    (void)t;
    if (!std::isfinite(d))
        return;
    d = std::max(d, 0.0f);
    if (which == ENV_NEAR_RANGE)
        state_.nearRange = d;
    else if (which == ENV_FAR_RANGE)
        state_.farRange = d;
}

float GenCamera::GetEnvRange(TimeValue t, int which) const {
    (void)t;
    return which == ENV_NEAR_RANGE ? state_.nearRange : state_.farRange;
}
