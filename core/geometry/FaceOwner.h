#pragma once
// FaceOwner: the link that every stored face record keeps to the object that stored it. The
// tracer reaches the owner's RenderObject through it when a ray hits one of the owner's faces.
// Render instances, render lights and the area light's descriptor implement it next to their
// RenderObject part; the face records only observe the owner, which outlives the accelerators
// that hold its faces (they are rebuilt every frame).

class RenderObject;

class FaceOwner {
public:
    // The RenderObject that shades the owner's faces.
    virtual RenderObject* getRenderObject() = 0;

protected:
    FaceOwner() = default;
    FaceOwner(const FaceOwner&) = default;
    FaceOwner& operator=(const FaceOwner&) = default;
    ~FaceOwner() = default;
};
