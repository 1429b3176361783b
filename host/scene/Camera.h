#pragma once
// Cameras of the host: a free camera and a target camera (whose node looks at its target
// node). The camera's view direction is the -z axis of its node's transform. A camera's
// parameters are constant over time; its state at a time is read with EvalCameraState.

#include "host/core/HostTypes.h"
#include "host/scene/Object.h"

inline constexpr Class_ID FREE_CAMERA_CLASS_ID{0x1001, 0x0201};
inline constexpr Class_ID TARGET_CAMERA_CLASS_ID{0x1002, 0x0201};

// Camera kinds of GenCamera.
constexpr int FREE_CAMERA = 0;
constexpr int TARGETED_CAMERA = 1;

// Clip planes and environment ranges addressed by index.
constexpr int CAM_HITHER_CLIP = 0;
constexpr int CAM_YON_CLIP = 1;
constexpr int ENV_NEAR_RANGE = 0;
constexpr int ENV_FAR_RANGE = 1;

struct CameraState {
    BOOL isOrtho = FALSE;
    float fov = 0.785398f;  // horizontal, radians
    float tdist = 160.0f;   // target distance
    BOOL horzLine = FALSE;
    BOOL manualClip = FALSE;
    float hither = 1.0f, yon = 1000.0f;
    float nearRange = 0.0f, farRange = 1000.0f;
};

class CameraObject : public Object {
public:
    SClass_ID SuperClassID() override { return CAMERA_CLASS_ID; }
    virtual RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) = 0;
};

class GenCamera : public CameraObject {
public:
    explicit GenCamera(int type = FREE_CAMERA) : type_(type) {}
    Class_ID ClassID() override;
    void GetClassName(std::string& s) override;
    RefResult EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) override;
    RefTargetHandle Clone(RemapDir& remap) override;

    int Type() const { return type_; }
    bool IsTargeted() const { return type_ == TARGETED_CAMERA; }
    // Field of view in radians, clamped to (0, pi).
    void SetFOV(TimeValue t, float f);
    float GetFOV(TimeValue t) const { (void)t; return state_.fov; }
    // Target distance; for a target camera the node sets it from its target at evaluation.
    void SetTDist(TimeValue t, float d);
    float GetTDist(TimeValue t) const { (void)t; return state_.tdist; }
    void SetOrtho(BOOL b) { state_.isOrtho = b; }
    BOOL IsOrtho() const { return state_.isOrtho; }
    void SetConeState(BOOL s) { (void)s; }
    void SetHorzLineState(BOOL s) { state_.horzLine = s; }
    void SetManualClip(BOOL on) { state_.manualClip = on; }
    BOOL GetManualClip() const { return state_.manualClip; }
    // Sets a clip distance (CAM_HITHER_CLIP or CAM_YON_CLIP); kept positive and ordered.
    void SetClipDist(TimeValue t, int which, float d);
    float GetClipDist(TimeValue t, int which) const;
    void SetEnvRange(TimeValue t, int which, float d);
    float GetEnvRange(TimeValue t, int which) const;

private:
    int type_;
    CameraState state_;
};
