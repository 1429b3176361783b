#pragma once
// GeometryCompiler: the frame's geometry step of the core object: after the scene update it
// stores the faces of every render instance and render light in the raycast accelerators and
// builds them; at the end of the frame it frees them. Runs on the caller's thread inside
// beginFrame and endFrame; the accelerators it builds are only read while regions render.
// This base has no accelerators: an empty scene.

class Orvo;

class GeometryCompiler {
public:
    virtual ~GeometryCompiler() = default;
    virtual void compileGeometry(Orvo& core) { (void)core; }
    virtual void clearGeometry(Orvo& core) { (void)core; }
};
