/*
 * Keeps a scene's materials, maps, environment map and renderer alive through references, and
 * picks the camera for renders. The add and set methods pass each object to one shared holder,
 * which takes a single reference however many roles the object plays, and then note it in their
 * own list or pointer.
 */
#include "host/file/SceneDocument.h"

#include <algorithm>

#include "host/mtl/Mtl.h"
#include "host/mtl/Texmap.h"
#include "host/render/Renderer.h"

class SceneDocument::Holder : public ReferenceMaker {
public:
    ~Holder() override = default;

    void hold(ReferenceTarget* t) {
        if (!t || std::find(slots_.begin(), slots_.end(), t) != slots_.end())
            return;
        t->SetAutoDelete(true);
        // SetReference() ignores an index past the end, so the empty slot has to exist before the
        // reference is made.
        slots_.push_back(nullptr);
        MakeRefByID(FOREVER, int(slots_.size()) - 1, t);
    }

    int NumRefs() override { return int(slots_.size()); }
    RefTargetHandle GetReference(int i) override {
        return i >= 0 && i < NumRefs() ? slots_[size_t(i)] : nullptr;
    }
    void SetReference(int i, RefTargetHandle t) override {
        if (i >= 0 && i < NumRefs())
            slots_[size_t(i)] = t;
    }

private:
    std::vector<ReferenceTarget*> slots_;
};

SceneDocument::SceneDocument() : holder_(std::make_unique<Holder>()) {}

// The library lets go first; objects that nodes still use go with the nodes.
SceneDocument::~SceneDocument() {
    holder_.reset();
}

void SceneDocument::addMaterial(Mtl* m) {
    if (!m || std::find(materials_.begin(), materials_.end(), m) != materials_.end())
        return;
    holder_->hold(m);
    materials_.push_back(m);
}

void SceneDocument::addMap(Texmap* m) {
    if (!m || std::find(maps_.begin(), maps_.end(), m) != maps_.end())
        return;
    holder_->hold(m);
    maps_.push_back(m);
}

void SceneDocument::setEnvironmentMap(Texmap* m) {
    holder_->hold(m);
    envMap_ = m;
}

void SceneDocument::setRenderer(Renderer* r) {
    holder_->hold(r);
    renderer_ = r;
}

INode* SceneDocument::findCamera() const {
    for (INode* n : scene_.AllNodes()) {
        const bool isCamera =
            n->GetObjectRef() &&
            n->GetObjectRef()->FindBaseObject()->SuperClassID() == CAMERA_CLASS_ID;
        // Once a camera name is set, the first node of that name decides: when it is no camera the
        // answer is null, not some other camera.
        if (render_.camera.empty() ? isCamera : n->Name() == render_.camera)
            return isCamera ? n : nullptr;
    }
    return nullptr;
}
