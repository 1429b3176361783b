#pragma once
// ORenderInstance: the core's record of one renderable scene node at one motion-blur time
// sample. The scene setup makes one per geometry node and calls init, which chains the node's
// further time samples behind the first when motion blur is on. Every frame frameBegin on the
// first sample evaluates each sample at its time: visibility, render flags, the object user
// properties (ObjectProperties), the render mesh, the transforms and the bounds; then
// buildRenderNormals smooths the mesh's normals by smoothing group, and storeFaces hands the
// faces to the accelerators. While the frame renders the instance answers per-hit geometry
// queries and shades its own hits (shade), and serves host materials as the host's render
// instance.
//
// Interface parts, in this order: the host's render instance (through ShadedInstance), then
// RenderObject, FaceOwner and UVWSource. Stored faces name the FaceOwner part as their owner;
// its getRenderObject answers the RenderObject part.
//
// Spaces: "object" is the mesh's own space; "node" world space is the node's object transform
// at the sample time; "render" space is the frame's world space, into which a later time
// sample is carried with a camera compensation (identity for the first sample), so that camera
// motion shows as object motion seen from the frame's camera.
//
// Ownership: the first sample owns the later ones (next sample chain), its DefaultMtl when the
// node has no material, and the render mesh when the host handed it over or the instance had
// to copy it. The node, its objects and materials belong to the host.
//
// Threads: everything but the per-hit queries and shade runs on the host's thread inside the
// core's sequence and frame steps. During rendering the instance is only read, from every
// region thread at once; the one write is the overbright warning flag, which is atomic.
//
// Instanced objects (InstancedObjects on): the instances of one object at one time sample
// share what can be built once in object space. A master (the first such instance in list
// order, InstanceMasters) builds the render normals (and, for a displaced object, its bump
// vectors, vertex normals and adjacency) in object space and the per-object tree: SDTree for
// still samples, FaceTree for moving ones, or for a displaced object an SDTree2 over its own
// displaced faces in object space. The other instances borrow both, and each instance enters
// the primitive tree as one instanced primitive that moves rays into its object space. The
// master owns its trees; a tree not rebuilt in a frame is dropped. A displaced object's
// amount is then measured in object units, so it scales with each copy.
//
// Left for later work (the dispatch is in place, the branch stores nothing): the matte pass's
// GI contribution.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/BlockList.h"
#include "core/displacement/DisplacedFaceSets.h"
#include "core/geometry/FaceOwner.h"
#include "core/geometry/ObjectProperties.h"
#include "core/geometry/RenderObject.h"
#include "core/primitives/InstancedPrimitives.h"
#include "core/primitives/PrimitiveSet.h"
#include "core/render/ShadedInstance.h"
#include "core/render/UVWSource.h"
#include "host/core/Matrix3.h"
#include "host/core/Time.h"
#include "host/scene/Object.h"

class INode;
class Mesh;
class Mtl;
class Modifier;
class LightDesc;
class ORenderLight;
class Orvo;
class RayContext;
class ReferenceWalk;
class SDTree;
class SDTree2;
class FaceTree;
class MBTree;
class DisplacementModifierOps;

// One entry of an instance's light lists: the render light and its host light descriptor.
struct InstanceLight {
    ORenderLight* light = nullptr;
    LightDesc* desc = nullptr;
    bool isGILight = false; // the core's GI light, which direct-light sums leave out
};

// Where an instance's faces go: static faces into the static tree, moving faces into the
// motion-blur face tree (sampled motion blur) or the motion-blur tree (the analytic kind), and
// primitive sets (displaced faces, instanced objects) into the list the primitive tree is
// built from.
struct FaceTargets {
    SDTree* staticTree = nullptr;
    FaceTree* motionFaceTree = nullptr;
    MBTree* motionTree = nullptr;
    BlockList<PrimitiveSet*>* primitives = nullptr;
};

class ORenderInstance;

// Where the time samples of instanced objects find their master: the scene's first samples
// grouped by object reference in list order. For a sample at time T, each first sample s of
// the same object gives s itself when s's mesh is valid at T, else the sample of s's chain at
// T; the first one found (with geometry) is the master, and the count adds one per sample
// found and one more for each that has a next sample. Answers are kept per object and time,
// so a scene of K instances costs K lookups. Host thread only, for one frame's normal pass.
class InstanceMasters {
public:
    struct Answer {
        ORenderInstance* master = nullptr;
        int count = 0;
    };
    explicit InstanceMasters(const std::vector<ORenderInstance*>& firstSamples);
    Answer find(const ORenderInstance& sample);

private:
    std::unordered_map<const Object*, std::vector<ORenderInstance*>> byObject_;
    std::map<std::pair<const Object*, TimeValue>, Answer> answers_;
};

class ORenderInstance : public ShadedInstance,
                        public RenderObject,
                        public FaceOwner,
                        public UVWSource {
public:
    // Class_ID of the displacement modifier whose node binds it (when options_displacement).
    static constexpr Class_ID kDisplacementModClassID{0x765f3fe6, 0x15716c20};
    // Motion-blur geometry samples: a smaller count from the settings or a node is raised
    // to this, since the sample times are k / (n - 1).
    static constexpr int kMinGeomSamples = 2;
    // Upper bound of geometry samples per node, as the properties dialog offers.
    static constexpr int kMaxGeomSamples = 1000;
    // Ticks after the sample time at which the velocity channel's second mesh is taken.
    static constexpr TimeValue kVelocityTicks = 8;
    // Ray depth at which the continuation behind transparent surfaces stops.
    static constexpr int kMaxContinuationDepth = 50;

    ORenderInstance();
    ~ORenderInstance() override;

    // --- lifecycle (host thread) ----------------------------------------------------------
    // Binds the instance to the node as time sample k; builds the later samples of the node
    // when motion blur is on. previous is the sample before this one, or null. Answers 1.
    int init(INode* node, int nodeID, Orvo& core, int k, ORenderInstance* previous);
    // RenderBegin / RenderEnd to every object of the node's reference graph that the pass has
    // not reached yet. First samples only.
    void renderBegin(TimeValue t, ReferenceWalk& pass);
    void renderEnd(TimeValue t, ReferenceWalk& pass);
    // Evaluates this sample and the later ones at the frame time t.
    void frameBegin(TimeValue t, Orvo& core);
    // Builds the render normals of this sample and the later ones. With masters (instanced
    // objects on), each sample looks for its master there and shares its normals.
    void buildRenderNormals(Orvo& core, InstanceMasters* masters = nullptr);
    // The displacement passes; without a displacement modifier they do nothing.
    void sampleDisplacement(TimeValue t, Orvo& core);
    void sampleDisplacementEnd(TimeValue t, Orvo& core);
    void frameEnd() override;
    // Frees the frame data, the owned material and the later samples. First samples only.
    void freeData();
    // The node's render mesh at t and whether the caller owns it; null when the node's
    // evaluation gives no geometry (failures are reported on the console).
    Mesh* evalRenderMesh(TimeValue t, bool& owned);

    // Stores this sample's faces and those of the later samples into the targets.
    void storeFaces(Orvo& core, const FaceTargets& targets);
    // World-space triangles of the visible faces into the static tree; answers the mesh's
    // face count.
    int storeStaticFaces(SDTree& tree);
    // The visible faces moving from this sample to the next, in render space, into the face
    // tree (moblur_type 0) or the motion-blur tree (any other type); the end positions come
    // from the next mesh source, or, for a particle system whose geometry is not sampled, from
    // the particles' velocities. Answers the mesh's face count.
    int storeMotionBlurFaces(Orvo& core, const FaceTargets& targets);

    // --- light lists (filled by the scene setup for every sample) -------------------------
    void clearLightLists();
    void addIlluminatingLight(const InstanceLight& light) { lights_.push_back(light); }
    void addShadowExcludedLight(const InstanceLight& light) { shadowExcluded_.push_back(light); }
    const std::vector<InstanceLight>& illuminatingLights() const { return lights_; }
    const std::vector<InstanceLight>& shadowExcludedLights() const { return shadowExcluded_; }

    // --- state ----------------------------------------------------------------------------
    INode* node() const { return node_; }
    const std::string& name() const { return name_; }
    int timeSample() const { return timeSample_; }
    float relativeTime() const { return relativeTime_; }
    TimeValue sampleTime() const { return sampleTime_; }
    ORenderInstance* nextSample() const { return next_.get(); }
    ORenderInstance* baseSample() const { return base_; }
    ORenderInstance* nextMeshSource() const { return nextMeshSource_; }
    bool noBlend() const { return noBlend_; }
    bool ownsMesh() const { return meshOwned_; }
    bool ownsDefaultMaterial() const { return defaultMtl_ != nullptr; }
    Modifier* displacementModifier() const { return displacementMod_; }
    std::uint32_t materialRequirements() const { return mtlRequirements_; }
    float visibility() const { return visibility_; }
    bool primaryVisible() const { return primaryVisible_; }
    bool secondaryVisible() const { return secondaryVisible_; }
    bool appliesAtmospherics() const { return applyAtmospherics_; }
    bool castsShadows() const { return castsShadows_; }
    bool receivesShadows() const { return receivesShadows_; }
    const ObjectProperties& objectProperties() const { return properties_; }
    ObjectProperties& objectProperties() { return properties_; }
    int gbufferID() const { return gbufferID_; }
    bool parity() const { return parity_; }
    bool overbrightWarningArmed() const { return overbrightArmed_.load(); }
    bool isSingular() const { return singular_; }

    const Matrix3& objectToWorldRender() const { return objToWorldRender_; }
    const Matrix3& worldToObjectRender() const { return worldToObjRender_; }
    const Matrix3& normalToWorldRender() const { return normalToWorldRender_; }
    const Matrix3& cameraCompensation() const { return cameraCompensation_; }
    const Matrix3& objectToWorldNode() const { return objToWorldNode_; }
    const Matrix3& worldToObjectNode() const { return worldToObjNode_; }
    const Matrix3& normalToWorldNode() const { return normalToWorldNode_; }
    const Matrix3& velocityTransform() const { return velocityTM_; }

    // Face adjacency, kept for a displacement modifier that keeps continuity: the face across
    // edge e (0: vertex 0 to 1, 1: 1 to 2, 2: 2 to 0) of a face, or -1, with that face's index
    // of the shared edge.
    bool hasEdgeNeighbours() const { return !normalSource_->edgeNeighbours_.empty(); }
    int edgeNeighbour(int face, int edge, int& sharedEdge) const;
    // The displacement modifier's own operations, or null without one.
    DisplacementModifierOps* displacementOps() const;

    // --- render-time displacement (host thread, then read by every render thread) --------
    // Averaged dP/du and dP/dv per map vertex of the channel, corners under tm's 3x3 part.
    void buildBumpVectors(int channel, const Matrix3& tm);
    // One face prepared for displacement; false for a hidden or degenerate face, or in 2-D
    // mapping without the map channel or without grid cells.
    bool setupDisplacedFace(DisplacedFace& out, int face, const Matrix3& pointTM,
                            const Matrix3& normalTM) const;
    DisplacedFaceSet& buildDisplacedFaces(const Matrix3& pointTM, const Matrix3& normalTM);
    // Null when the grid or the next mesh is missing.
    MovingDisplacedFaceSet* buildMovingDisplacedFaces(ORenderInstance* nextSource,
                                                      const Matrix3& startTM,
                                                      const Matrix3& endTM,
                                                      const Matrix3& startNormalTM,
                                                      const Matrix3& endNormalTM,
                                                      float timeStart, float timeEnd);
    // The displaced point of a face at barycentric coordinates, in render space; false when
    // the face is not displaced.
    bool displacedSurfacePoint(Point3& out, int face, const Point3& bary) const;
    const DisplacedFaceSet& displacedFaceSet() const { return displacedSet_; }
    const MovingDisplacedFaceSet& movingDisplacedFaceSet() const { return movingDisplacedSet_; }
    // The bump vectors in use: this sample's own or its master's (object space when
    // instanced).
    const std::vector<Point3>& bumpVectorsU() const { return normalSource_->bumpU_; }
    const std::vector<Point3>& bumpVectorsV() const { return normalSource_->bumpV_; }


    // The render normals in use: this sample's own or, when it shares, its master's (object
    // space when instanced).
    int normalCount() const { return static_cast<int>(normals().size()); }
    const std::vector<Point3>& renderNormals() const { return normals(); }
    const std::array<int, 3>& cornerNormals(int face) const { return corners()[face]; }
    bool normalsShared() const { return normalSource_ != this; }

    // --- instanced objects ----------------------------------------------------------------
    ORenderInstance* master() const { return master_; }
    bool instanced() const { return instanced_; }
    int instanceCount() const { return instanceCount_; }
    // The per-object trees in use (the master's own, borrowed by the others), or null.
    const SDTree* objectStaticTree() const { return objectStaticTree_; }
    const FaceTree* objectMotionTree() const { return objectMotionTree_; }
    const SDTree2* objectDisplacementTree() const { return objectDisplacementTree_; }
    bool ownsObjectTrees() const {
        return ownedStaticTree_ || ownedMotionTree_ || ownedDisplacementTree_;
    }
    // World box and time interval of the instance as its instanced primitives report them.
    const PrimitiveBounds& instancedBounds() const { return instancedBounds_; }
    const InstancedMeshPrimitive& meshPrimitive() const { return meshPrimitive_; }
    const InstancedMovingMeshPrimitive& movingMeshPrimitive() const {
        return movingMeshPrimitive_;
    }
    const InstancedDisplacedPrimitive& displacedPrimitive() const { return displacedPrimitive_; }

    // --- ShadedInstance -------------------------------------------------------------------
    const Matrix3& worldToObject() override { return worldToObj_; }
    Point3 hitPoint(RayContext& rc) override;

    // --- the host's render instance -------------------------------------------------------
    RenderInstance* Next() override { return nullptr; }
    Interval MeshValidity() override { return meshValidity_; }
    int NumLights() override { return static_cast<int>(lights_.size()); }
    LightDesc* Light(int n) override;
    bool CastsShadowsFrom(LightDesc* light) override;
    INode* GetINode() override { return node_; }
    Object* GetEvalObject() override { return evalObject_; }
    uint32_t MtlRequirements(int mtlNum, int faceNum) override;
    Point3 GetFaceNormal(int faceNum) override;
    Point3 GetFaceVertNormal(int faceNum, int vertNum) override;
    void GetFaceVertNormals(int faceNum, Point3 n[3]) override;
    Point3 GetCamVert(int vertNum) override;
    void GetObjVerts(int faceNum, Point3 p[3]) override;
    void GetCamVerts(int faceNum, Point3 p[3]) override;
    Mtl* GetMtl(int faceNum) override;

    // --- the instance's own queries (any thread while rendering) --------------------------
    // With toRender (toWorld) the answer is in render space (the node's world space), else in
    // object space. The AtTime forms blend this sample with the next at a relative time.
    virtual Point3& vertexNormalAtTime(Point3& out, int face, const Point3& bary, float time,
                                       bool toRender);
    virtual Point3& vertexNormal(Point3& out, int face, const Point3& bary, bool toRender);
    virtual Point3& geometricNormalAtTime(Point3& out, int face, float time, bool toRender);
    virtual Point3& geometricNormal(Point3& out, int face, bool toRender);
    virtual Point3& surfacePointAtTime(Point3& out, int face, const Point3& bary, float time,
                                       bool toWorld);
    virtual Point3& surfacePoint(Point3& out, int face, const Point3& bary, bool toWorld);
    // Where GI is measured and cached for the context's hit: the point, the unit face normal
    // and the smooth shading normal on the base (first) time sample when later ones follow,
    // else the hit's own; and the hit's current shading normal.
    virtual Point3& giSurfacePoint(Point3& out, RayContext& rc);
    virtual Point3& giFaceNormal(Point3& out, RayContext& rc);
    virtual Point3& hitNormal(Point3& out, RayContext& rc);
    virtual Point3& giShadingNormal(Point3& out, RayContext& rc);
    // The hit point moved from the flat triangle onto the curved surface its corner normals
    // describe (secondary rays start there); the flat point when the curve is not defined.
    virtual Point3& smoothHitPointAtTime(Point3& out, RayContext& rc);
    virtual Point3& objectToWorldAtTime(Point3& out, float time, const Point3& p);
    virtual Point3& worldToObjectAtTime(Point3& out, float time, const Point3& p);
    // Map coordinates of the face's three corners in a channel; false without the channel.
    virtual bool faceMapCoords(Point3 out[3], int channel, int face);
    Point3& smoothHitPoint(Point3& out, RayContext& rc);
    // The image-space motion of a point of the face over the velocity interval.
    Point3& hitVelocity(Point3& out, int face, const Point3& bary);

    // --- RenderObject ---------------------------------------------------------------------
    // Stores into the targets installed with setFaceTargets.
    void storeFaces(Orvo& core) override;
    void shade(RayContext& rc) override;
    std::uint8_t getParity() override { return parity_ ? 1 : 0; }
    int getSurfacePoint(PrimitiveSet* set, void* element, const TreeHit& treeHit, SurfaceHit& hit,
                        float time) override;
    Point3& smoothNormalAtTime(Point3& out, int faceIndex, const Point3& bary,
                               const Point3& geometricNormal, float time) override;
    Point3& smoothNormal(Point3& out, int faceIndex, const Point3& bary,
                         const Point3& geometricNormal) override;

    // The accelerators that RenderObject::storeFaces(core) stores into. The geometry
    // compilation installs them before it stores a frame's faces (the core object does not
    // hold the accelerators itself); host thread only.
    static void setFaceTargets(const FaceTargets& targets);
    static const FaceTargets& faceTargets();

    // --- FaceOwner ------------------------------------------------------------------------
    RenderObject* getRenderObject() override { return this; }

    // --- UVWSource ------------------------------------------------------------------------
    Point3& UVW(Point3& out, RayContext& rc, int channel) override;
    void DUVW(RayContext& rc, int channel, Point3 out[2]) override;
    void DPdUVW(RayContext& rc, int channel, Point3 out[3]) override;
    Point3& UVWNormal(Point3& out, RayContext& rc, int channel) override;
    int nodeID() override { return gbufferID_; }
    int renderID() override { return RenderInstance::nodeID; }

    // The matte composite of a matte surface seen by the camera, and the diffuse direct light
    // at the context's hit (the GI light left out).
    void shadeMatte(RayContext& rc);
    Color sumDirectDiffuse(RayContext& rc);

private:
    struct MeshDeleter {
        void operator()(Mesh* mesh) const;
    };
    struct MtlDeleter {
        void operator()(Mtl* mtl) const;
    };

    void frameBeginSample(TimeValue t, Orvo& core);
    bool evaluateTransforms(TimeValue t, Orvo& core);
    void buildRenderNormalsSample(Orvo& core, InstanceMasters* masters);
    void computeRenderNormals(const Matrix3& normalTM);
    void storeFacesSample(Orvo& core, const FaceTargets& targets, bool visible);
    // The per-object trees of a master for this frame (none when it is no master).
    void buildObjectTrees(Orvo& core);
    // A displaced master's per-object tree over its own displaced faces in object space.
    void buildObjectDisplacementTree(Orvo& core);
    void dropObjectTrees();
    void computeInstancedBounds(const ORenderInstance* previous);
    const std::vector<Point3>& normals() const { return normalSource_->renderNormals_; }
    const std::vector<std::array<int, 3>>& corners() const { return normalSource_->cornerNormals_; }
    void dropMesh();
    // Reports a failure caught around a host call, the text naming the node and the time.
    void reportFailure(const char* format, TimeValue t);
    // A mesh to render and transforms that can be inverted.
    bool hasGeometry() const { return mesh && !singular_; }
    // The hit face's corner positions in object space, or false for a face out of range.
    bool faceVertices(int face, Point3 p[3]) const;
    bool validFace(int face) const;
    // query(sample, out) on this sample, blended with the next sample's at the relative time
    // unless the two are not to be blended.
    template <class Query> Point3& blendToTime(Point3& out, float time, const Query& query);

    Orvo* core_ = nullptr;
    INode* node_ = nullptr;
    Object* evalObject_ = nullptr;
    std::unique_ptr<Mesh, MeshDeleter> ownedMesh_;
    bool meshOwned_ = false;
    Interval meshValidity_;
    int gbufferID_ = 0;
    ObjectState objectState_;
    std::string name_;
    std::unique_ptr<Mtl, MtlDeleter> defaultMtl_;
    bool particleSystem_ = false;
    bool noBlend_ = true;
    std::vector<InstanceLight> lights_;
    std::vector<InstanceLight> shadowExcluded_;
    std::vector<Point3> velocityVerts_;
    Matrix3 worldToObj_;
    Matrix3 normalToWorld_;
    Matrix3 velocityTM_;
    float velocityScale_ = 0.0f;
    bool parity_ = false;
    int timeSample_ = 0;
    float relativeTime_ = 0.0f;
    std::unique_ptr<ORenderInstance> next_;
    ORenderInstance* base_ = this;
    ORenderInstance* nextMeshSource_ = this;
    std::uint32_t mtlRequirements_ = 0;
    float visibility_ = 1.0f;
    bool primaryVisible_ = true;
    bool secondaryVisible_ = true;
    bool applyAtmospherics_ = true;
    bool castsShadows_ = true;
    bool receivesShadows_ = true;
    ObjectProperties properties_;
    std::atomic<bool> overbrightArmed_{true};
    // The sample's transform cannot be inverted: it contributes no geometry this frame.
    bool singular_ = false;
    // One warning per instance and sequence for a transform that cannot be inverted.
    bool singularWarned_ = false;
    Modifier* displacementMod_ = nullptr;
    TimeValue sampleTime_ = TIME_NegInfinity;
    Matrix3 objToWorldRender_;
    Matrix3 worldToObjRender_;
    Matrix3 cameraCompensation_;
    Matrix3 normalToWorldRender_;
    Matrix3 objToWorldNode_;
    Matrix3 worldToObjNode_;
    Matrix3 normalToWorldNode_;
    std::vector<Point3> renderNormals_;
    std::vector<std::array<int, 3>> cornerNormals_;
    // Displaced faces of this sample, handed to the primitive tree.
    DisplacedFaceSet displacedSet_;
    MovingDisplacedFaceSet movingDisplacedSet_;
    std::vector<Point3> bumpU_;
    std::vector<Point3> bumpV_;
    int bumpChannel_ = -1;
    // Unit normals per vertex over all its faces (keep continuity), else empty.
    std::vector<Point3> vertexNormals_;
    // Per face and edge: (neighbour face, its shared edge), (-1, 0) on an open edge.
    std::vector<std::array<std::pair<int, int>, 3>> edgeNeighbours_;
    void buildEdgeNeighbours();
    void buildVertexNormals(const Matrix3& normalTM);
    void storeDisplacedFaces(Orvo& core, const FaceTargets& targets);
    // Instanced objects.
    const ORenderInstance* normalSource_ = this;
    ORenderInstance* master_ = this;
    bool instanced_ = false;
    int instanceCount_ = 1;
    std::unique_ptr<SDTree> ownedStaticTree_;
    std::unique_ptr<FaceTree> ownedMotionTree_;
    std::unique_ptr<SDTree2> ownedDisplacementTree_;
    const SDTree* objectStaticTree_ = nullptr;
    const FaceTree* objectMotionTree_ = nullptr;
    const SDTree2* objectDisplacementTree_ = nullptr;
    PrimitiveBounds instancedBounds_;
    InstancedMeshPrimitive meshPrimitive_;
    InstancedMovingMeshPrimitive movingMeshPrimitive_;
    InstancedDisplacedPrimitive displacedPrimitive_;
};

// The sample time (ticks) of the blend x of the frame's motion-blur interval: x truncated
// toward zero, then one tick earlier for a negative x (-0.5 gives -1, -2.0 gives -3).
TimeValue motionSampleTime(float x);
// Transforms as four rows (3x3 part, translation) used with row vectors: p * out = (p * B) * A.
Matrix3& composeAffine(Matrix3& out, const Matrix3& a, const Matrix3& b);
// The normal transform of an inverse transform: rows = the columns of its 3x3 part, no
// translation.
Matrix3 normalTransformOf(const Matrix3& worldToObject);
// The first enabled displacement modifier in the node's modifier stacks, or null.
Modifier* findDisplacementModifier(INode* node);
// The displacement operations of a modifier that is the renderer's displacement modifier (both
// words of its Class_ID compared first), or null.
DisplacementModifierOps* displacementOpsOf(Modifier* mod);
