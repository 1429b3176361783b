#pragma once
// A scene as the host keeps it between loading and saving: the node tree, the library of
// materials and maps the scene defines (also those no node uses), the production renderer
// with its settings, and the render settings the host hands that renderer.
//
// Ownership: the document owns its Scene (which owns the nodes). Materials, maps, the
// environment map and the renderer live by their references: the document's library holds
// one reference to each and they are switched to auto-deletion, so an object dies when its
// last holder (a node, a material slot, the library) lets go. The library keeps the order
// in which objects were added, which is the order a save writes them in. A document is used
// on the host's thread only.

#include <memory>
#include <string>
#include <vector>

#include "host/core/Animatable.h"
#include "host/core/Color.h"
#include "host/core/Time.h"
#include "host/scene/Scene.h"

class Mtl;
class Texmap;
class Renderer;

// What the host hands a renderer for a render of the document.
struct RenderSettings {
    std::string camera; // the view node's name; empty: the first camera node
    int width = 640, height = 480;
    int frameStart = 0, frameEnd = 0; // frames (not ticks), inclusive
    Color background{0, 0, 0};
    Color ambient{0, 0, 0};
    Color globalLightLevel{1, 1, 1};
};

class SceneDocument {
public:
    SceneDocument();
    ~SceneDocument();
    SceneDocument(const SceneDocument&) = delete;
    SceneDocument& operator=(const SceneDocument&) = delete;

    Scene& scene() { return scene_; }
    INode* root() const { return scene_.GetRootNode(); }

    // The library. add* takes a reference to the object (null is ignored, an object
    // already listed is not listed twice).
    void addMaterial(Mtl* m);
    void addMap(Texmap* m);
    const std::vector<Mtl*>& materials() const { return materials_; }
    const std::vector<Texmap*>& maps() const { return maps_; }

    // The environment map of renders (one of the library's maps or another); may be null.
    void setEnvironmentMap(Texmap* m);
    Texmap* environmentMap() const { return envMap_; }

    // The production renderer; null when the document names none.
    void setRenderer(Renderer* r);
    Renderer* renderer() const { return renderer_; }

    RenderSettings& render() { return render_; }
    const RenderSettings& render() const { return render_; }

    // The camera node of renders: the node named by the render settings, else the first
    // node (depth first) whose object is a camera; null when there is none.
    INode* findCamera() const;

private:
    // Holds the references of the library.
    class Holder;

    Scene scene_;
    std::unique_ptr<Holder> holder_;
    std::vector<Mtl*> materials_;
    std::vector<Texmap*> maps_;
    Texmap* envMap_ = nullptr;
    Renderer* renderer_ = nullptr;
    RenderSettings render_;
};
