/*
 * Turns one scene node into something the renderer can trace and shade: it evaluates the node's
 * mesh, derives transforms and normals, hands the faces to ray-tracing trees and runs the material
 * at a hit. One object stands for one motion-blur time sample and owns the next one through next_,
 * so a moving node is a chain. The steps run in order: init binds the node, frameBegin evaluates
 * mesh and transforms, buildRenderNormals picks masters and normals, storeFaces fills the trees,
 * and shade and the per-hit queries read the result. Instances of one object share the normals and
 * trees of a master sample. Such shared data lies in object space, unshared data in render space,
 * and instanced_ tells which.
 */
#include "core/geometry/ORenderInstance.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "common/displacement/DisplacementModifierOps.h"
#include "common/records/OVRegionData.h"
#include "core/geometry/DefaultMtl.h"
#include "core/geometry/ReflRefrMaterial.h"
#include "core/geometry/ReferenceWalk.h"
#include "core/geometry/SDTree.h"
#include "core/motion/FaceTree.h"
#include "core/motion/MBTree.h"
#include "core/primitives/SDTree2.h"
#include "core/render/GIManager.h"
#include "core/render/Orvo.h"
#include "core/render/RayContext.h"
#include "core/render/RayServer.h"
#include "host/core/BitArray.h"
#include "host/mtl/Mtl.h"
#include "host/mtl/StdMat.h"
#include "host/mtl/Texmap.h"
#include "host/scene/DerivedObject.h"
#include "host/scene/INode.h"
#include "host/scene/LightDesc.h"
#include "host/scene/Mesh.h"
#include "host/scene/Modifier.h"
#include "host/scene/ParticleObject.h"

namespace {

constexpr const char* kSource = "RenderInstance";
constexpr Class_ID kOrvoMapClassID{0x3c8dd69c, 0x050b00b5};
constexpr float kVisibilityEpsilon = 1e-6f;
// Materials answering more than this on average (or less than 0) are reported once a frame.
constexpr float kOverbrightLimit = 10.0f;

// The host's view of the render for GetRenderMesh: the frame's camera, and the core's own
// projection of camera-space points.
class RenderMeshView : public View {
public:
    // The camera is copied here, so a view has to be made after the core's data for the current
    // frame is in place; evalRenderMesh builds a new one for each mesh it asks for.
    explicit RenderMeshView(Orvo& core) : core_(core) {
        screenW = static_cast<float>(core.devWidth);
        screenH = static_cast<float>(core.devHeight);
        worldToView = core.frame().worldToCamera;
        affineTM = core.frame().worldToCamera;
        projType = core.projType;
        fov = core.frame().fov;
        pixelSize = 1.0f;
        flags = core.params().useDisplacement ? RENDER_MESH_DISPLACEMENT_MAP : 0;
    }
    Point2 ViewToScreen(Point3 p) override { return core_.mapToScreen(p); }

private:
    // Held by reference for ViewToScreen, so the view must not outlive the core.
    Orvo& core_;
};

} // namespace

// Turns a fractional time into whole ticks. The cast drops the fraction towards zero and times
// below zero then step one tick back, so 2.7 becomes 2, while -2.5 is cut to -2 and ends at -3.
TimeValue motionSampleTime(float x) {
    // Clamped in double precision, so that the step back below zero stays in range.
    double d = x;
    // Written as a negated comparison so that NaN lands here too, since NaN fails every comparison
    // and casting it to an integer would be undefined. The bound lies one above INT_MIN because
    // the step back below still subtracts 1.
    if (!(d > double(INT_MIN) + 1.0))
        d = double(INT_MIN) + 1.0;
    if (d > double(INT_MAX))
        d = double(INT_MAX);
    TimeValue t = static_cast<TimeValue>(d);
    if (d < 0.0)
        t -= 1;
    return t;
}

namespace {

Matrix3 withoutTranslation(Matrix3 m) {
    m.NoTrans();
    return m;
}

// The inverse of a rigid-ish affine transform: 3x3 inverse, translation -(t * inverse).
bool affineInverse(const Matrix3& m, Matrix3& out) {
    // An inverse with a non-finite entry counts as a failure, as a nearly flat matrix can overflow
    // while being inverted. The output is written on success alone, so on false the caller still
    // has its former matrix.
    bool ok = false;
    Matrix3 r = Inverse(m, &ok);
    if (!ok || !r.isFinite())
        return false;
    out = r;
    return true;
}

Point3 blend(const Point3& a, const Point3& b, float r) {
    return a + (b - a) * r;
}

// Weight r of the next sample at relative time `time` between this sample and the next.
float blendWeight(float time, float here, float next) {
    // With samples at 0.25 and 0.5, a time of 0.375 gives 0.125 * 4 = 0.5. The weight is not
    // clamped, so a time outside the two samples extrapolates. Two samples at one time give 0,
    // which picks the earlier one instead of dividing by zero.
    const float span = next - here;
    return span != 0.0f ? (time - here) * (1.0f / span) : 0.0f;
}

// A standard material's map slot that holds the renderer's raytrace map in use.
bool slotHoldsOrvoMap(StdMat& mtl, int id) {
    // A map that is present but switched off does not count, so the state is tested before the map
    // itself.
    if (mtl.MapState(id) != MAPSTATE_ON)
        return false;
    Texmap* map = mtl.GetSubTexmap(id);
    return map && map->ClassID() == kOrvoMapClassID;
}

// Edge curve of the smooth hit point from corner c towards corner a at parameter g (a cubic
// along the edge whose end tangents are perpendicular to the corner normals): the point E, and
// U, the curve's normal direction within the surface.
void edgeCurve(const Point3& pc, const Point3& pa, const Point3& nc, const Point3& na, float g,
               Point3& e, Point3& u) {
    // Linear blend of the two corner normals, left unnormalised. The tangent below is the exact
    // derivative of the curve built on this blend, so normalising here would break that match.
    const Point3 n = nc * (1.0f - g) + na * g;
    // k0 and k1 are the slopes the offset m needs at either end. m is 0 at g = 0 and at g = 1, so
    // the curve meets both corners, and its slope there is k0 and k1, which cancels the part of
    // the edge that lies along each corner normal. A zero normal makes these non-finite;
    // smoothHitPoint tests for that at its end.
    const float k0 = ((pc - pa) % nc) / LengthSquared(nc);
    const float k1 = ((pc - pa) % na) / LengthSquared(na);
    const float m = k0 * g - (2.0f * k0 + k1) * g * g + (k0 + k1) * g * g * g;
    const float dm = k0 - 2.0f * (2.0f * k0 + k1) * g + 3.0f * (k0 + k1) * g * g;
    e = pc * (1.0f - g) + pa * g + n * m;
    const Point3 tangent = (pa - pc) + (na - nc) * m + n * dm;
    // The double cross product is the part of n perpendicular to the tangent, scaled by the
    // tangent's squared length. It is not a unit vector, so smoothHitPoint divides by its squared
    // length.
    u = (tangent ^ n) ^ tangent;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

Matrix3& composeAffine(Matrix3& out, const Matrix3& a, const Matrix3& b) {
    // Points are row vectors multiplied from the left, so the product applies b first and a
    // second: composing worldToCamera with objToWorld yields object to camera.
    out = b * a;
    return out;
}

// Transposes the 3x3 part of the inverse transform, giving the inverse transpose that keeps
// normals perpendicular under uneven scaling. For an object stretched by 2 in x, the inverse holds
// 0.5 there, so a normal's x is halved while the surface's x doubles. The result can change
// lengths, so unit normals need normalising afterwards.
Matrix3 normalTransformOf(const Matrix3& worldToObject) {
    Matrix3 n;
    for (int i = 0; i < 3; i++)
        n[i] = Point3(worldToObject[0][i], worldToObject[1][i], worldToObject[2][i]);
    n.NoTrans();
    return n;
}

// Walks from the node's object down through its derived objects and returns the first enabled
// modifier of the displacement class, starting at index 0 in each derived object. Disabled ones
// are passed over, so a later enabled one can still be found. Null means no such modifier.
Modifier* findDisplacementModifier(INode* node) {
    if (!node)
        return nullptr;
    Object* object = node->GetObjectRef();
    // A pipeline is finite, but a visited set keeps a malformed one from looping.
    std::vector<Object*> seen;
    while (object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        if (std::find(seen.begin(), seen.end(), object) != seen.end())
            break;
        seen.push_back(object);
        // The class ID is only the object's word for what it is; the cast confirms the interface
        // before it is used, and the walk ends if it is not there.
        auto* derived = dynamic_cast<IDerivedObject*>(object);
        if (!derived)
            break;
        for (int i = 0; i < derived->NumModifiers(); i++) {
            Modifier* mod = derived->GetModifier(i);
            if (mod && mod->IsEnabled() &&
                mod->ClassID() == ORenderInstance::kDisplacementModClassID)
                return mod;
        }
        object = derived->GetObjRef();
    }
    return nullptr;
}

// A null modifier and one of another class both give null, so a caller can test the one returned
// pointer to learn whether there is displacement work to do.
DisplacementModifierOps* displacementOpsOf(Modifier* mod) {
    if (!mod || mod->ClassID() != kOrvoDisplacementModClassID)
        return nullptr;
    return static_cast<DisplacementModifierOps*>(
        mod->GetInterface(DisplacementModifierOps::kInterfaceID));
}

DisplacementModifierOps* ORenderInstance::displacementOps() const {
    return displacementOpsOf(displacementMod_);
}

// Reads the table of normalSource_, so a sample that borrows its normals borrows the adjacency as
// well; this works because buildRenderNormalsSample accepts a master only with equal face and
// vertex counts. The table is empty unless displacement with continuity was built, and then the
// answer is -1 with shared edge 0.
int ORenderInstance::edgeNeighbour(int face, int edge, int& sharedEdge) const {
    sharedEdge = 0;
    const auto& neighbours = normalSource_->edgeNeighbours_;
    if (face < 0 || face >= static_cast<int>(neighbours.size()) || edge < 0 || edge > 2)
        return -1;
    const auto& [nb, shared] = neighbours[static_cast<std::size_t>(face)]
                                         [static_cast<std::size_t>(edge)];
    sharedEdge = shared;
    return nb;
}

void ORenderInstance::buildEdgeNeighbours() {
    edgeNeighbours_.clear();
    if (!mesh)
        return;
    const int nf = mesh->getNumFaces();
    edgeNeighbours_.assign(static_cast<std::size_t>(nf), {{{-1, 0}, {-1, 0}, {-1, 0}}});
    // Edges keyed by their two vertices, smaller first; the first face that claims an edge
    // pairs with the next one.
    std::unordered_map<std::uint64_t, std::pair<int, int>> open;
    open.reserve(static_cast<std::size_t>(nf) * 2);
    for (int f = 0; f < nf; f++) {
        const Face& face = mesh->faces[static_cast<std::size_t>(f)];
        for (int e = 0; e < 3; e++) {
            // Edge e runs from corner e to the next corner. Packing the smaller index into the
            // high half makes the key independent of direction: an edge 7 to 3 in one face and 3
            // to 7 in its neighbour both give (3 << 32) | 7.
            const std::uint64_t a = face.v[e], b = face.v[(e + 1) % 3];
            const std::uint64_t key = a < b ? (a << 32) | b : (b << 32) | a;
            auto [it, inserted] = open.try_emplace(key, f, e);
            if (inserted)
                continue;
            const auto [g, ge] = it->second;
            // g is -1 once the edge has been closed by an earlier pair. g equals f when a
            // degenerate face such as 5, 6, 5 runs over one edge twice, and such a face must not
            // become its own neighbour.
            if (g >= 0 && g != f) {
                edgeNeighbours_[static_cast<std::size_t>(f)][static_cast<std::size_t>(e)] = {g, ge};
                edgeNeighbours_[static_cast<std::size_t>(g)][static_cast<std::size_t>(ge)] = {f, e};
            }
            it->second = {-1, 0}; // a third face on the edge pairs with nobody
        }
    }
}

// Meshes go back through the host's DeleteThis and not through delete, both those that
// GetRenderMesh hands over and the copies that frameBeginSample makes.
void ORenderInstance::MeshDeleter::operator()(Mesh* mesh) const {
    if (mesh)
        mesh->DeleteThis();
}

void ORenderInstance::MtlDeleter::operator()(Mtl* mtl) const {
    if (mtl)
        mtl->DeleteThis();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

ORenderInstance::ORenderInstance() {
    // An interval at minus infinity holds no ordinary sample time, so the first frameBegin is sure
    // to evaluate the mesh.
    meshValidity_ = Interval(TIME_NegInfinity, TIME_NegInfinity);
}

ORenderInstance::~ORenderInstance() {
    // Later samples are destroyed one after the other, not by a recursion as deep as the
    // chain is long.
    std::unique_ptr<ORenderInstance> next = std::move(next_);
    // The assignment first takes the tail out of the old sample and then deletes that sample,
    // which by then has no tail of its own.
    while (next)
        next = std::move(next->next_);
}

// Binds this object to the node as time sample k and creates the samples after it up to the last
// one. Calling it again is allowed: the old tail, mesh, light lists and normals are dropped before
// new values are set. The result is 1 on both ways out.
int ORenderInstance::init(INode* node, int nodeID, Orvo& core, int k, ORenderInstance* previous) {
    const OrvoParams& params = core.params();
    int n = 1;
    if (params.moblur_on) {
        n = params.moblur_geomSamples;
        bool useDefault = true;
        int own = n;
        if (node) {
            // Both variables start from the scene's settings, so a lookup that writes nothing
            // leaves the scene's sample count in force. The node's own count is taken when its
            // default flag reads false and the count itself is found.
            node->GetUserPropBool(kOrvoMoBlurDefaultGeomSamples, useDefault);
            if (!useDefault && node->GetUserPropInt(kOrvoMoBlurGeomSamples, own))
                n = own;
        }
        // Sample k sits at k / (n - 1): fewer than two samples have no time step, and the
        // chain would never reach its last sample.
        n = std::clamp(n, kMinGeomSamples, kMaxGeomSamples);
    }
    // Without motion blur n is 1, which forces k to 0.
    k = std::clamp(k, 0, n - 1);

    // The samples are made in a loop, not by init calling itself, so a long chain cannot
    // exhaust the stack.
    ORenderInstance* sample = this;
    for (;;) {
        Console::setMarkerf(__LINE__, kSource,
                            "ORenderInstance::init(), node name is %s, time sample is %i",
                            node ? node->GetName() : "", k);
        sample->core_ = &core;
        sample->node_ = node;
        sample->timeSample_ = k;
        sample->next_.reset();
        sample->flags = 0;
        sample->wireSize = 1.0f;
        sample->vis = 1.0f;
        sample->RenderInstance::nodeID = nodeID;
        sample->objMotBlurFrame = -1;
        sample->objBlurID = 0;
        sample->gbufferID_ = node ? static_cast<int>(node->GetGBufID()) : 0;
        sample->name_ = node ? node->Name() : std::string();

        sample->defaultMtl_.reset();
        sample->mtl = node ? node->GetMtl() : nullptr;
        // A node without a material gets one built from the node itself, owned by the sample. mtl
        // then points into defaultMtl_, so the two have to be replaced together.
        if (!sample->mtl && node) {
            sample->defaultMtl_.reset(new DefaultMtl(*node));
            sample->mtl = sample->defaultMtl_.get();
        }
        sample->mtlRequirements_ = sample->mtl ? sample->mtl->Requirements(-1) : 0;

        sample->dropMesh();
        sample->meshValidity_ = Interval(TIME_NegInfinity, TIME_NegInfinity);
        sample->clearLightLists();
        sample->velocityVerts_.clear();
        sample->renderNormals_.clear();
        sample->cornerNormals_.clear();
        sample->sampleTime_ = TIME_NegInfinity;
        // With displacement switched off in the settings the pointer stays null, and the later
        // stages then treat the object as undisplaced.
        sample->displacementMod_ =
            params.options_displacement ? findDisplacementModifier(node) : nullptr;

        if (!params.moblur_on) {
            sample->relativeTime_ = 0.0f;
            sample->base_ = sample;
            return 1;
        }
        // Spreads the samples evenly over the interval: with n = 3 the indices 0, 1 and 2 give 0,
        // 0.5 and 1. The last one is reached exactly when k + 1 equals n, which ends the loop.
        sample->relativeTime_ = static_cast<float>(k) * (1.0f / static_cast<float>(n - 1));
        // The first sample is its own base and the later ones inherit it, so the whole chain
        // refers to one reference pose. buildRenderNormalsSample makes a sample its own base where
        // the meshes do not match.
        sample->base_ = previous ? previous->base_ : sample;
        if (k + 1 == n)
            return 1;
        sample->next_ = std::make_unique<ORenderInstance>();
        previous = sample;
        sample = sample->next_.get();
        k++;
    }
}

// Does not walk next_: the samples of a chain share one node and one modifier, so one notice
// serves them all. renderEnd mirrors this.
void ORenderInstance::renderBegin(TimeValue t, ReferenceWalk& pass) {
    Console::setMarkerf(__LINE__, kSource, "ORenderInstance::renderBegin(), node name is %s",
                        name_.c_str());
    sendRenderBegin(pass, node_, t);
    if (DisplacementModifierOps* ops = displacementOps())
        ops->renderBegin(t);
}

void ORenderInstance::renderEnd(TimeValue t, ReferenceWalk& pass) {
    Console::setMarkerf(__LINE__, kSource, "ORenderInstance::renderEnd(), node name is %s",
                        name_.c_str());
    sendRenderEnd(pass, node_, t);
    if (DisplacementModifierOps* ops = displacementOps())
        ops->renderEnd(t);
}

// The format must take a string and then an int, in that order, as the name and the time are what
// gets filled in. Longer text is cut at the buffer's size, and without a core nothing is written.
void ORenderInstance::reportFailure(const char* format, TimeValue t) {
    char text[kLogLineSize];
    std::snprintf(text, sizeof text, format, name_.c_str(), static_cast<int>(t));
    if (core_)
        core_->console().unhandledException(LOG_ORVO, text);
}

// mesh may point into ownedMesh_ or at a mesh the host keeps. Both cases are cleared together so
// that mesh never outlasts its owner; a host mesh is merely forgotten, not deleted.
void ORenderInstance::dropMesh() {
    ownedMesh_.reset();
    mesh = nullptr;
    meshOwned_ = false;
}

void ORenderInstance::frameBegin(TimeValue t, Orvo& core) {
    if (!node_)
        return; // never bound to a node by init
    // Samples after the one that breaks the loop are not touched, so they may still hold data of
    // an earlier frame. The later passes stop at the same sample through hasGeometry().
    for (ORenderInstance* s = this; s; s = s->next_.get()) {
        s->frameBeginSample(t, core);
        // A sample without geometry ends the chain's evaluation for this frame.
        if (!s->mesh || s->singular_)
            break;
    }
}

void ORenderInstance::frameBeginSample(TimeValue t, Orvo& core) {
    core_ = &core;
    ConsoleRef con = core.console();
    const FrameData& frame = core.frame();
    const OrvoParams& params = core.params();
    const bool velocity = (params.regionChannelFlags & kChannelVelocity) != 0;

    // 1. Markers and title.
    Console::setMarkerf(__LINE__, kSource,
                        "ORenderInstance::frameBegin(), node name is %s, update time is %i",
                        name_.c_str(), static_cast<int>(t));
    char title[kLogLineSize];
    std::snprintf(title, sizeof title, "Preparing objects (%s)", name_.c_str());
    con.setTitle(title);
    Console::setMarkerf(__LINE__, kSource, "(1): %s", name_.c_str());

    // 2. Sample time within the motion-blur interval.
    const float x = static_cast<float>(frame.mbStart) * (1.0f - relativeTime_) +
                    static_cast<float>(frame.mbEnd) * relativeTime_;
    sampleTime_ = motionSampleTime(x);

    // 3. The displacement modifier reads its settings at this sample's time and empties its
    // tessellation caches.
    if (DisplacementModifierOps* ops = displacementOps()) {
        Console::setMarkerf(__LINE__, kSource, "(3): %s", name_.c_str());
        bool failed = false;
        // An exception from the modifier is caught and logged, and the sample goes on to evaluate
        // its mesh.
        try {
            ops->prepareMap(sampleTime_);
        } catch (...) {
            failed = true;
        }
        if (failed)
            reportFailure("Preparing the displacement map of node '%s' at time %i", sampleTime_);
    }

    // 4. Visibility and render flags.
    Console::setMarkerf(__LINE__, kSource, "(4): %s", name_.c_str());
    // Read at the frame's time t and not at the sample's own time, so a chain has one visibility
    // and does not fade between its samples.
    visibility_ = std::clamp(node_->GetVisibility(t), 0.0f, 1.0f);
    // An infinity has already been clamped, but NaN passes through the clamp because its
    // comparisons are false. Such a node counts as fully visible.
    if (!std::isfinite(visibility_))
        visibility_ = 1.0f;
    primaryVisible_ = node_->GetPrimaryVisibility() != 0;
    secondaryVisible_ = node_->GetSecondaryVisibility() != 0;
    applyAtmospherics_ = node_->ApplyAtmospherics() != 0;
    castsShadows_ = node_->CastShadows() != 0;
    receivesShadows_ = node_->RcvShadows() != 0;

    // 5. Object user properties.
    properties_ = ObjectProperties::fromNode(*node_, mtl);

    // 6. Velocity transform at the velocity time.
    if (velocity)
        composeAffine(velocityTM_, core.velocityTM,
                      node_->GetObjectTM(sampleTime_ + kVelocityTicks));

    // 7. The render mesh, when the cached one is no longer valid.
    Console::setMarker(__LINE__, kSource, "(5)");
    // A mesh still valid at this sample's time is kept, together with its velocity vertices and
    // its radius; the transforms further down are redone each frame in any case.
    if (!meshValidity_.InInterval(sampleTime_)) {
        dropMesh();
        obBox.Init();
        center = Point3(0, 0, 0);
        radsq = 0.0f;
        // The later time is evaluated first. evalRenderMesh overwrites objectState_ and
        // evalObject_, and the code after it needs them to describe sampleTime_, so the call for
        // the sample's own time has to come last.
        if (velocity) {
            bool owned = false;
            Mesh* later = evalRenderMesh(sampleTime_ + kVelocityTicks, owned);
            if (later) {
                // The vertices are copied because the mesh may belong to the host, which can
                // rebuild it during the next evaluation.
                velocityVerts_ = later->verts;
                if (owned)
                    later->DeleteThis();
            }
        }
        bool owned = false;
        Mesh* m = evalRenderMesh(sampleTime_, owned);
        if (!m)
            return;
        if (owned)
            ownedMesh_.reset(m);
        mesh = m;
        meshOwned_ = owned;
        meshValidity_ = objectState_.Validity(sampleTime_);
        // A mesh owned by the host is used in place in two cases: the node has a single sample, or
        // the object stays unchanged both at the frame's time and at the end of the interval.
        // Otherwise a private copy is made.
        const bool covered = (!next_ && relativeTime_ == 0.0f) ||
                             (meshValidity_.InInterval(t) && meshValidity_.InInterval(frame.mbEnd));
        if (!meshOwned_ && !covered) {
            // The host may rebuild its cached mesh when another time is evaluated.
            ownedMesh_.reset(new Mesh(*mesh));
            mesh = ownedMesh_.get();
            meshOwned_ = true;
        }
        const std::string problem = mesh->validate();
        if (!problem.empty()) {
            con.log(LOG_ORVO, 2000, "WARNING: Object %s has an invalid mesh (%s); skipped\n",
                    name_.c_str(), problem.c_str());
            dropMesh();
            // Emptied so that the next frame evaluates and checks the object again, instead of
            // finding a valid interval with no mesh behind it.
            meshValidity_ = Interval(TIME_NegInfinity, TIME_NegInfinity);
            return;
        }
    }

    // 8.-14. Transforms.
    Console::setMarkerf(__LINE__, kSource, "(3): %s", name_.c_str());
    singular_ = !evaluateTransforms(t, core);
    if (singular_) {
        // The message is logged once per sample object and not at each frame, as an object scaled
        // to zero often stays that way for a whole animation.
        if (!singularWarned_) {
            con.log(LOG_ORVO, 2000,
                    "WARNING: Object %s has a transform that cannot be inverted (scaled to "
                    "zero?); it is not rendered\n",
                    name_.c_str());
            singularWarned_ = true;
        }
        return;
    }

    // 15. Rearm the overbright warning.
    overbrightArmed_.store(true);
}

// Computes the sample's matrices and bounds from the node's transform at sampleTime_. False means
// that the object's transform is not finite, or that it or its product with the camera has no
// inverse; members set before that point have then already changed, so the caller marks the sample
// singular.
bool ORenderInstance::evaluateTransforms(TimeValue t, Orvo& core) {
    const FrameData& frame = core.frame();
    const bool velocity = (core.params().regionChannelFlags & kChannelVelocity) != 0;

    objToWorld = node_->GetObjectTM(sampleTime_);
    if (!velocity)
        composeAffine(velocityTM_, core.velocityTM, objToWorld);
    if (!objToWorld.isFinite() || !affineInverse(objToWorld, worldToObj_))
        return false;
    // Negative because hitVelocity subtracts the later position from the present one, and the sign
    // turns this into motion forward in time. At 160 ticks per frame the factor is -20.
    velocityScale_ = static_cast<float>(GetTicksPerFrame()) * -0.125f;

    composeAffine(objToCam, frame.worldToCamera, objToWorld);
    if (!affineInverse(objToCam, camToObj))
        return false;
    normalObjToCam = withoutTranslation(objToCam);
    normalToWorld_ = normalTransformOf(worldToObj_);
    parity_ = objToWorld.Parity();

    // 11. Bounds in camera space; the radius only grows while the mesh stays the same.
    obBox = mesh->getBoundingBox();
    // The centre follows the camera each frame, while radsq keeps the largest squared corner
    // distance found since frameBeginSample last replaced the mesh and set it to 0.
    center = obBox.Center() * objToCam;
    for (int i = 0; i < 8; i++)
        radsq = std::max(radsq, LengthSquared(obBox[i] * objToCam - center));

    // 13. Render transforms: a later sample is seen from the frame's camera.
    if (relativeTime_ == 0.0f) {
        worldToObjRender_ = worldToObj_;
        cameraCompensation_ = Matrix3();
        objToWorldRender_ = objToWorld;
    } else {
        INode* view = core.sequence().viewNode;
        // The camera's placement at this sample's time, not at the frame's. Without a view node
        // the frame's camera is used for both, and the compensation below cancels out.
        const Matrix3 cs = view ? view->GetObjectTM(sampleTime_) : frame.cameraToWorld;
        Matrix3 ws = frame.worldToCamera;
        if (view && !affineInverse(cs, ws))
            ws = frame.worldToCamera;
        // Takes a world point into the camera of this sample's time and from there back to the
        // world through the frame's camera, so camera motion turns into object motion. If the
        // camera moves by +10 in x until this sample, a still object is placed 10 lower in x.
        composeAffine(cameraCompensation_, frame.cameraToWorld, ws);
        composeAffine(objToWorldRender_, cameraCompensation_, objToWorld);
        // With ws the inverse of cs, this undoes objToWorldRender_ factor by factor: into the
        // frame's camera, out through the sample's camera, then into the object. It is put
        // together from known matrices without another inversion.
        worldToObjRender_ = frame.worldToCamera * cs * worldToObj_;
    }
    normalToWorldRender_ = normalTransformOf(worldToObjRender_);

    // 14. Node transforms.
    objToWorldNode_ = objToWorld;
    worldToObjNode_ = worldToObj_;
    normalToWorldNode_ = normalToWorld_;
    (void)t;
    return true;
}

// Evaluates the node at time t and returns its render mesh, or null if it has none or a host call
// threw. owned tells the caller whether it must delete the mesh. The call also replaces
// objectState_, evalObject_ and particleSystem_, so the most recent call decides what those
// describe.
Mesh* ORenderInstance::evalRenderMesh(TimeValue t, bool& owned) {
    owned = false;
    evalObject_ = nullptr;
    bool failed = false;
    try {
        objectState_ = node_->EvalWorldState(t, TRUE);
        evalObject_ = objectState_.obj;
    } catch (...) {
        failed = true;
    }
    if (failed) {
        evalObject_ = nullptr;
        reportFailure("Calling EvalWorldState() for node '%s' at time %i", t);
    }
    if (!evalObject_)
        return nullptr;

    particleSystem_ = evalObject_->IsParticleSystem() != 0;
    const SClass_ID superClass = evalObject_->SuperClassID();
    // Lights, cameras and helpers end here. A shape passes, but must still prove to be a
    // GeomObject in the cast below before a mesh is asked of it.
    if (superClass != GEOMOBJECT_CLASS_ID && superClass != SHAPE_CLASS_ID)
        return nullptr;

    Console::setMarker(__LINE__, kSource, "(2)");
    BitArray mapReq, bumpReq;
    if (mtl)
        mtl->MappingsRequired(100, mapReq, bumpReq);
    // Has to happen before GetRenderMesh, as the coordinates are generated while the mesh is
    // built. An object that already has them is left as it is.
    if ((mapReq.NumberSet() || bumpReq.NumberSet() || displacementMod_) && !evalObject_->HasUVW())
        evalObject_->SetGenUVW(TRUE);

    auto* geometry = dynamic_cast<GeomObject*>(evalObject_);
    if (!geometry)
        return nullptr;
    RenderMeshView view(*core_);
    Mesh* result = nullptr;
    BOOL needDelete = FALSE;
    failed = false;
    try {
        result = geometry->GetRenderMesh(t, node_, view, needDelete);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        reportFailure("Calling GetRenderMesh() for node '%s' at time %i", t);
        return nullptr;
    }
    // False for a null result, so no caller tries to delete a mesh that does not exist.
    owned = result && needDelete;
    return result;
}

// Samples the displacement map and then compiles what was sampled; the order matters. An object
// without displacement, or one already released by freeData, has nothing to do.
void ORenderInstance::sampleDisplacement(TimeValue t, Orvo& core) {
    DisplacementModifierOps* ops = displacementOps();
    if (!ops || !node_)
        return;
    Console::setMarkerf(__LINE__, kSource, "ORenderInstance::sampleDisplacement(), node name is %s",
                        name_.c_str());
    Console* console = core.console().get();
    ops->sampleMap(t, console);
    ops->compileMap(t, console);
}

void ORenderInstance::sampleDisplacementEnd(TimeValue, Orvo&) {}

void ORenderInstance::frameEnd() {
    // No work of its own at the end of a frame; the later samples have none either.
}

// Releases what the chain holds and unbinds it from the node. Afterwards node_ is null, so
// frameBegin returns at once until init binds the object again.
void ORenderInstance::freeData() {
    Console::setMarkerf(__LINE__, kSource, "ORenderInstance::freeData(), node name is %s",
                        name_.c_str());
    if (DisplacementModifierOps* ops = displacementOps())
        ops->freeData();
    for (ORenderInstance* s = this; s; s = s->next_.get()) {
        s->dropMesh();
        // Goes before the displaced face sets are released further down, because a displacement
        // tree holds references into them.
        s->dropObjectTrees();
        // Pointers to other instances are turned back on the sample itself, so that nothing refers
        // to a master that may be freed before or after this one.
        s->normalSource_ = s;
        s->master_ = s;
        s->instanced_ = false;
        s->meshPrimitive_.link(nullptr);
        s->meshPrimitive_.prepare();
        s->movingMeshPrimitive_.link(nullptr);
        s->displacedPrimitive_.link(nullptr);
        s->renderNormals_.clear();
        s->renderNormals_.shrink_to_fit();
        s->cornerNormals_.clear();
        s->cornerNormals_.shrink_to_fit();
        s->edgeNeighbours_.clear();
        s->edgeNeighbours_.shrink_to_fit();
        s->vertexNormals_.clear();
        s->vertexNormals_.shrink_to_fit();
        s->bumpU_.clear();
        s->bumpU_.shrink_to_fit();
        s->bumpV_.clear();
        s->bumpV_.shrink_to_fit();
        s->displacedSet_.release();
        s->movingDisplacedSet_.release();
        s->clearLightLists();
        s->velocityVerts_.clear();
        s->velocityVerts_.shrink_to_fit();
        // Cleared before defaultMtl_ is reset, as it may point at the material that the reset
        // deletes.
        s->mtl = nullptr;
        s->defaultMtl_.reset();
        s->evalObject_ = nullptr;
        s->objectState_ = ObjectState();
        s->node_ = nullptr;
    }
    std::unique_ptr<ORenderInstance> next = std::move(next_);
    while (next)
        next = std::move(next->next_);
}

void ORenderInstance::clearLightLists() {
    lights_.clear();
    shadowExcluded_.clear();
}

// ---------------------------------------------------------------------------------------------
// Render normals

InstanceMasters::InstanceMasters(const std::vector<ORenderInstance*>& firstSamples) {
    // Groups the chains by the object their nodes refer to, in the order given. The first usable
    // sample of a group becomes its master, so the order of the list decides who builds the shared
    // data.
    for (ORenderInstance* s : firstSamples)
        if (s && s->node())
            byObject_[s->node()->GetObjectRef()].push_back(s);
}

// Finds the sample that holds the data of this object at this time, and how many uses it has.
// Answers are remembered per object and time, empty ones too, so the instances of one object agree
// on one master. They describe the current meshes, so they do not hold once those change.
InstanceMasters::Answer InstanceMasters::find(const ORenderInstance& sample) {
    const Object* object = sample.node() ? sample.node()->GetObjectRef() : nullptr;
    const TimeValue t = sample.sampleTime();
    const auto key = std::make_pair(object, t);
    if (auto known = answers_.find(key); known != answers_.end())
        return known->second;
    Answer answer;
    if (auto group = byObject_.find(object); object && group != byObject_.end()) {
        for (ORenderInstance* first : group->second) {
            ORenderInstance* found = first;
            ORenderInstance* base = first->baseSample() ? first->baseSample() : first;
            // If the base mesh is still valid at time t, the object has not changed its shape and
            // the first sample can stand for it. Otherwise the chain is searched for a sample
            // taken at exactly that time, and a chain without one contributes nothing.
            if (!base->MeshValidity().InInterval(t)) {
                found = nullptr;
                for (ORenderInstance* k = first; k && k->mesh && !k->isSingular();
                     k = k->nextSample())
                    if (k->sampleTime() == t) {
                        found = k;
                        break;
                    }
            }
            // Only a sample with geometry can hold the object's data.
            if (!found || !found->mesh || found->isSingular())
                continue;
            if (answer.count == 0)
                answer.master = found;
            // A sample with a successor counts twice. A single moving node thus reaches 2 and is
            // handled as instanced, with its tree in object space, while a single still node stays
            // at 1 and is stored directly.
            answer.count += found->nextSample() ? 2 : 1;
        }
    }
    answers_.emplace(key, answer);
    return answer;
}

// Run the chains in the order in which InstanceMasters received them, so that a master has its
// normals before others borrow them. Without masters each sample builds its own.
void ORenderInstance::buildRenderNormals(Orvo& core, InstanceMasters* masters) {
    for (ORenderInstance* s = this; s; s = s->next_.get()) {
        if (!s->hasGeometry())
            break;
        s->buildRenderNormalsSample(core, masters);
    }
}

void ORenderInstance::buildRenderNormalsSample(Orvo& core, InstanceMasters* masters) {
    // 1. Blending with the next sample.
    ORenderInstance* next = next_.get();
    // The mesh that supplies the end positions of the motion. Where shapes cannot be matched it
    // becomes this sample's own, so the object still moves by its transform but does not deform.
    nextMeshSource_ = next;
    if (!next || !next->hasGeometry() ||
        (particleSystem_ && !core.params().moblur_geometryParticles)) {
        noBlend_ = true;
        nextMeshSource_ = this;
        base_ = this;
    } else {
        noBlend_ = false;
        // Samples are matched by vertex and face index, so different counts leave no basis for
        // blending one mesh into the other.
        if (mesh->getNumVerts() != next->mesh->getNumVerts() ||
            mesh->getNumFaces() != next->mesh->getNumFaces()) {
            noBlend_ = true;
            nextMeshSource_ = this;
        }
        // The GI queries use a hit's face index on base_, so a base with other counts is replaced
        // by the sample itself to keep that index meaningful.
        if (base_ && base_ != this &&
            (!base_->mesh || mesh->getNumVerts() != base_->mesh->getNumVerts() ||
             mesh->getNumFaces() != base_->mesh->getNumFaces()))
            base_ = this;
    }

    // 2. The master of the object at this sample's time.
    master_ = this;
    instanceCount_ = 1;
    if (masters) {
        const InstanceMasters::Answer answer = masters->find(*this);
        if (answer.master) {
            master_ = answer.master;
            instanceCount_ = answer.count;
        }
    }
    // A master of another mesh (a different face count) cannot lend its normals.
    if (master_ != this && (!master_->mesh || master_->mesh->getNumFaces() != mesh->getNumFaces() ||
                            master_->mesh->getNumVerts() != mesh->getNumVerts())) {
        master_ = this;
        instanceCount_ = 1;
    }
    DisplacementModifierOps* ops = displacementOps();
    // True for borrowers and also for a master that others use. From here on it selects the space
    // of the normals, so readers have to test it before mixing them with render-space points.
    instanced_ = master_ != this || instanceCount_ >= 2;

    // 5. A sample with a master borrows its normals, and a displaced one its bump vectors,
    // vertex normals and adjacency (built earlier in this pass).
    edgeNeighbours_.clear();
    vertexNormals_.clear();
    bumpU_.clear();
    bumpV_.clear();
    if (master_ != this) {
        // Takes the master's own source rather than the master, so the pointer ends at the sample
        // that really holds the arrays. The master must have been through this function before in
        // the same pass.
        normalSource_ = master_->normalSource_;
        renderNormals_.clear();
        renderNormals_.shrink_to_fit();
        cornerNormals_.clear();
        cornerNormals_.shrink_to_fit();
        return;
    }

    // 3.-4. Its own normals: in render space, or in object space for the others to share.
    normalSource_ = this;
    bool failed = false;
    try {
        // The identity keeps shared normals in object space, since each instance has a transform
        // of its own and applies it when a normal is read.
        computeRenderNormals(instanced_ ? Matrix3() : normalToWorldRender_);
    } catch (...) {
        failed = true;
    }
    if (failed)
        reportFailure("Building render normals for node '%s' at time %i", sampleTime_);
    if (!ops)
        return;
    failed = false;
    try {
        // In object space for the instances to share, else in render space.
        buildBumpVectors(ops->getMapChannel(), instanced_ ? Matrix3() : objToWorldRender_);
        // One normal per vertex and the table of adjacent faces are needed only when the displaced
        // surface must stay joined across edges.
        if (ops->keepContinuity()) {
            buildVertexNormals(instanced_ ? Matrix3() : normalToWorldRender_);
            buildEdgeNeighbours();
        }
    } catch (...) {
        failed = true;
    }
    if (failed)
        reportFailure("Building bump vectors for node '%s' at time %i", sampleTime_);
}

// Builds exactly one normal per vertex and ignores smoothing groups, unlike computeRenderNormals.
// Faces with an index outside the vertex list are skipped.
void ORenderInstance::buildVertexNormals(const Matrix3& normalTM) {
    const int nv = mesh->getNumVerts();
    vertexNormals_.assign(static_cast<std::size_t>(nv), Point3(0, 0, 0));
    for (const Face& f : mesh->faces) {
        if (static_cast<int>(f.v[0]) >= nv || static_cast<int>(f.v[1]) >= nv ||
            static_cast<int>(f.v[2]) >= nv)
            continue;
        const Point3& p0 = mesh->verts[f.v[0]];
        // The length of the cross product is twice the face's area, so adding it unnormalised
        // gives larger faces more weight.
        const Point3 n = (mesh->verts[f.v[1]] - p0) ^ (mesh->verts[f.v[2]] - mesh->verts[f.v[1]]);
        for (DWORD v : f.v)
            vertexNormals_[v] = vertexNormals_[v] + n;
    }
    for (Point3& n : vertexNormals_) {
        const Point3 w = normalTM.VectorTransform(n);
        const float len = w.Length();
        // A vertex that no face uses, or whose face normals cancel, keeps a zero normal instead of
        // being divided by zero.
        n = len > 0.0f ? w * (1.0f / len) : Point3(0, 0, 0);
    }
}

// Fills renderNormals_ with one slot per vertex and smoothing group, plus one per flat corner, and
// cornerNormals_ with the slot of each face corner. Uses are counted first so that each vertex
// gets one contiguous range, then normals are summed, then replaced by the host's where it has
// some, and finally transformed.
void ORenderInstance::computeRenderNormals(const Matrix3& normalTM) {
    const int nv = mesh->getNumVerts();
    const int nf = mesh->getNumFaces();
    renderNormals_.clear();
    cornerNormals_.assign(static_cast<std::size_t>(nf), {0, 0, 0});

    // Per vertex: the OR of the smoothing groups of its faces, and its uses by faces without
    // a group (each of which gets a normal of its own).
    std::vector<std::uint32_t> groups(static_cast<std::size_t>(nv), 0);
    std::vector<int> flatUses(static_cast<std::size_t>(nv), 0);
    for (const Face& f : mesh->faces)
        for (DWORD v : f.v) {
            if (f.smGroup)
                groups[v] |= f.smGroup;
            else
                flatUses[v]++;
        }

    // Slots: one per group bit in increasing bit order, then the flat ones, handed out from
    // the end of the vertex's range downward.
    std::vector<int> start(static_cast<std::size_t>(nv));
    std::vector<int> nextFlat(static_cast<std::size_t>(nv));
    int total = 0;
    for (int v = 0; v < nv; v++) {
        // Example: a vertex whose faces use group bits 0 and 2 (mask 5) and which has one flat use
        // takes popcount 2 + 1 = 3 slots. Bit 0 gets start, bit 2 gets start + 1 and the flat
        // corner gets start + 2.
        start[v] = total;
        total += std::popcount(groups[v]) + flatUses[v];
        nextFlat[v] = total - 1;
    }
    renderNormals_.assign(static_cast<std::size_t>(total), Point3(0, 0, 0));
    auto slotOfBit = [&](int v, int bit) {
        // Counts the used groups below the bit. For mask 5 and bit 2 the bits below are 3, 5 & 3
        // is 1, so the offset is 1.
        return start[v] + std::popcount(groups[v] & ((std::uint32_t(1) << bit) - 1));
    };

    // Accumulated normals: the face's unnormalised normal into every shared group slot.
    for (int fi = 0; fi < nf; fi++) {
        const Face& f = mesh->faces[fi];
        const Point3& p0 = mesh->verts[f.v[0]];
        const Point3& p1 = mesh->verts[f.v[1]];
        const Point3& p2 = mesh->verts[f.v[2]];
        const Point3 n = (p1 - p0) ^ (p2 - p1);
        for (int k = 0; k < 3; k++) {
            const int v = static_cast<int>(f.v[k]);
            if (!f.smGroup) {
                // Each flat corner takes a slot for itself, going down from the end of the range.
                // The number of steps equals the flat uses counted above, so these slots never run
                // into those of the groups.
                const int slot = nextFlat[v]--;
                renderNormals_[slot] = n;
                cornerNormals_[fi][k] = slot;
                continue;
            }
            const std::uint32_t shared = f.smGroup & groups[v];
            for (std::uint32_t bits = shared; bits; bits &= bits - 1)
                renderNormals_[slotOfBit(v, std::countr_zero(bits))] += n;
            // A corner in several groups reads the slot of its highest group bit: for a mask of 6
            // that is bit 2. When the host supplies normals, the later pass points the corner at
            // the lowest bit instead, here bit 1.
            cornerNormals_[fi][k] = slotOfBit(v, 31 - std::countl_zero(shared));
        }
    }

    // Normals the host built replace the accumulated ones; a group the host's normals do
    // not name keeps its accumulated normal.
    if (mesh->hasRenderNormals()) {
        for (int v = 0; v < nv; v++) {
            const RVertex& rv = mesh->getRVert(v);
            for (std::uint32_t bits = groups[v]; bits; bits &= bits - 1) {
                const int bit = std::countr_zero(bits);
                const RNormal* chosen = nullptr;
                // A vertex with a single host normal uses it for all its groups; with several, the
                // first one whose groups include the bit is taken.
                if (rv.NumNormals() == 1)
                    chosen = &rv.GetNormal(0);
                for (int i = 0; !chosen && i < rv.NumNormals(); i++)
                    if (rv.GetNormal(i).smGroup & (std::uint32_t(1) << bit))
                        chosen = &rv.GetNormal(i);
                if (chosen)
                    renderNormals_[slotOfBit(v, bit)] = chosen->normal;
            }
        }
        for (int fi = 0; fi < nf; fi++) {
            const Face& f = mesh->faces[fi];
            for (int k = 0; k < 3; k++) {
                const int v = static_cast<int>(f.v[k]);
                if (!f.smGroup) {
                    // A flat corner owns its slot, so writing the host's face normal here cannot
                    // disturb another face.
                    if (mesh->hasFaceNormals())
                        renderNormals_[cornerNormals_[fi][k]] = mesh->getFaceNormal(fi);
                } else {
                    cornerNormals_[fi][k] = slotOfBit(v, std::countr_zero(f.smGroup & groups[v]));
                }
            }
        }
    }

    // Into the target space, unit length. A degenerate face's zero normal stays zero.
    for (Point3& n : renderNormals_)
        n = VectorTransform(n, normalTM).Normalize();
}

// ---------------------------------------------------------------------------------------------
// Face storing

namespace {
// Shared by all instances in the process. It must be set before storeFaces is called without
// explicit targets.
FaceTargets gFaceTargets;
}

void ORenderInstance::setFaceTargets(const FaceTargets& targets) {
    gFaceTargets = targets;
}

const FaceTargets& ORenderInstance::faceTargets() {
    return gFaceTargets;
}

void ORenderInstance::storeFaces(Orvo& core) {
    storeFaces(core, gFaceTargets);
}

void ORenderInstance::storeFaces(Orvo& core, const FaceTargets& targets) {
    // A node that is not visible stores nothing, but its samples still build the per-object
    // trees they are masters of, since other instances of the object trace them.
    const bool visible = visibility_ > kVisibilityEpsilon;
    std::vector<ORenderInstance*> chain;
    ORenderInstance* s = this;
    // Runs first to last over the samples that have geometry; the bounds below then need a second
    // pass in the other direction.
    for (; s && s->hasGeometry(); s = s->next_.get()) {
        s->storeFacesSample(core, targets, visible);
        chain.push_back(s);
    }
    // Samples left without geometry this frame keep no trees of the last one.
    for (; s; s = s->next_.get()) {
        s->dropObjectTrees();
        // Keeps computeInstancedBounds of the sample before it from adding the stale bounds of
        // this one.
        s->instanced_ = false;
    }
    // Instanced bounds from the last sample back, as each needs the next one's.
    for (std::size_t i = chain.size(); i-- > 0;)
        if (chain[i]->instanced_) {
            chain[i]->computeInstancedBounds(i > 0 ? chain[i - 1] : nullptr);
            // storeFacesSample has already prepared the primitive, but before the bounds existed,
            // so it is prepared again now that they are final.
            chain[i]->meshPrimitive_.prepare();
        }
}

namespace {

// The object-space corners of face fi of a mesh and, by the same indices, of the mesh at the
// next sample; false for a hidden face or one whose indices leave a mesh (the end mesh is not
// read when the motion comes from elsewhere).
bool movingCorners(const Mesh& mesh, const Mesh& endMesh, int fi, bool startOnly,
                   Point3 start[3], Point3 end[3]) {
    const Face& f = mesh.faces[fi];
    if (f.Hidden())
        return false;
    const int nv = mesh.getNumVerts(), endVerts = endMesh.getNumVerts();
    for (int k = 0; k < 3; k++) {
        const int vi = static_cast<int>(f.v[k]);
        // An index too large for an int turns negative in the cast, which is why the lower bound
        // is tested as well.
        if (vi < 0 || vi >= nv || (!startOnly && vi >= endVerts))
            return false;
        start[k] = mesh.verts[vi];
        end[k] = startOnly ? start[k] : endMesh.verts[vi];
    }
    return true;
}

} // namespace

// The raw pointers may view this sample's own trees or those of its master, so both kinds are
// cleared together. Borrowed pointers have to be renewed in storeFacesSample whenever the master
// has rebuilt its trees.
void ORenderInstance::dropObjectTrees() {
    ownedStaticTree_.reset();
    ownedMotionTree_.reset();
    ownedDisplacementTree_.reset();
    objectStaticTree_ = nullptr;
    objectMotionTree_ = nullptr;
    objectDisplacementTree_ = nullptr;
}

// Builds the trees that all instances of the object trace, in object space. Without motion blur
// the one sample gets a static tree; with it, each sample that has a successor gets a moving tree,
// and the last one gets none.
void ORenderInstance::buildObjectTrees(Orvo& core) {
    const OrvoParams& params = core.params();
    if (displacementOps()) {
        buildObjectDisplacementTree(core);
        return;
    }
    // A tree not rebuilt this frame is dropped, so that nobody traces last frame's geometry.
    std::unique_ptr<SDTree> staticTree;
    std::unique_ptr<FaceTree> motionTree;
    const int nf = mesh->getNumFaces();
    FaceOwner* owner = this;
    if (relativeTime_ == 0.0f && !params.moblur_on) {
        staticTree = std::make_unique<SDTree>();
        staticTree->setMultithreaded(1);
        staticTree->setMaxLevels(params.system_raycaster_maxLevels);
        staticTree->setMinLeafSize(params.system_raycaster_minLeafSize);
        staticTree->setFaceLevelCoeff(params.system_raycaster_faceLevelCoeff);
        for (int fi = 0; fi < nf; fi++) {
            const Face& f = mesh->faces[fi];
            if (!f.Hidden())
                staticTree->addFace(fi, owner, mesh->verts[f.v[0]], mesh->verts[f.v[1]],
                                    mesh->verts[f.v[2]]);
        }
        staticTree->build(ConsoleRef());
    } else if (next_ && params.moblur_on) {
        motionTree = std::make_unique<FaceTree>();
        motionTree->setMultithreaded(1);
        motionTree->setMaxLevels(params.system_raycaster_maxLevels);
        motionTree->setMinLeafSize(params.system_raycaster_minLeafSize);
        motionTree->setFaceLevelCoeff(params.system_raycaster_faceLevelCoeff);
        const Mesh* endMesh =
            nextMeshSource_ && nextMeshSource_->mesh ? nextMeshSource_->mesh : mesh;
        for (int fi = 0; fi < nf; fi++) {
            Point3 start[3], end[3];
            // Time runs from 0 to 1 over this pair of samples instead of using their relative
            // times within the frame.
            if (movingCorners(*mesh, *endMesh, fi, false, start, end))
                motionTree->addFace(fi, owner, start, end, 0.0f, 1.0f);
        }
        motionTree->build(ConsoleRef());
    }
    // The new trees are complete before the old ones go, so an exception during building leaves
    // the members as they were.
    dropObjectTrees();
    ownedStaticTree_ = std::move(staticTree);
    ownedMotionTree_ = std::move(motionTree);
    objectStaticTree_ = ownedStaticTree_.get();
    objectMotionTree_ = ownedMotionTree_.get();
}

void ORenderInstance::buildObjectDisplacementTree(Orvo& core) {
    const OrvoParams& params = core.params();
    // The old tree goes first: it holds references into the face sets refilled below.
    dropObjectTrees();
    const Matrix3 identity;
    PrimitiveSet* set = nullptr;
    auto tree = std::make_unique<SDTree2>();
    tree->setMultithreaded(1);
    if (relativeTime_ == 0.0f && !params.moblur_on) {
        // The tree keeps its own defaults.
        set = &buildDisplacedFaces(identity, identity);
    } else if (next_ && params.moblur_on) {
        ORenderInstance* source = nextMeshSource_ ? nextMeshSource_ : next_.get();
        set = buildMovingDisplacedFaces(source, identity, identity, identity, identity, 0.0f,
                                        1.0f);
        tree->setMaxLevels(params.system_raycaster_maxLevels);
        tree->setMinLeafSize(params.system_raycaster_minLeafSize);
        tree->setFaceLevelCoeff(params.system_raycaster_faceLevelCoeff * 0.5f);
    }
    // Still null for the last sample of a blurred chain, which has no motion to store, or when no
    // moving faces could be made. The object is then left without a displacement tree.
    if (!set)
        return;
    tree->build(1, &set, ConsoleRef());
    ownedDisplacementTree_ = std::move(tree);
    objectDisplacementTree_ = ownedDisplacementTree_.get();
}

namespace {

// The world box of an object-space box: the box of its eight corners under the transform.
void addTransformedBox(Box& out, const Box& b, const Matrix3& tm) {
    // The three low bits of i pick minimum or maximum per axis: i = 5, binary 101, takes maximum
    // x, minimum y and maximum z. Under a rotation the result encloses the object but can be
    // larger than its tightest box.
    for (int i = 0; i < 8; i++) {
        const Point3 corner((i & 1) ? b.max[0] : b.min[0], (i & 2) ? b.max[1] : b.min[1],
                            (i & 4) ? b.max[2] : b.min[2]);
        out.addPoint(tm.PointTransform(corner));
    }
}

} // namespace

// Computes the render-space box and the time span of an instanced sample. It is called from the
// last sample back, as the box of the next sample is merged into this one; the first sample
// therefore encloses the motion of those after it that are instanced.
void ORenderInstance::computeInstancedBounds(const ORenderInstance* previous) {
    PrimitiveBounds b;
    // The object-space box of the tree in use (a later tree's box replaces an earlier one's).
    const Box* objectBox = nullptr;
    if (objectStaticTree_ && objectStaticTree_->hasRoot())
        objectBox = &objectStaticTree_->box();
    if (objectMotionTree_ && objectMotionTree_->hasRoot())
        objectBox = &objectMotionTree_->box();
    if (objectDisplacementTree_ && objectDisplacementTree_->hasRoot())
        objectBox = &objectDisplacementTree_->box();
    // The tree that moves the object on to the next sample, or null.
    auto movingBox = [](const ORenderInstance* s) -> const Box* {
        if (s->objectMotionTree_ && s->objectMotionTree_->hasRoot())
            return &s->objectMotionTree_->box();
        // The same pointer holds a static displaced tree when there is no motion blur, so a
        // successor is required before it counts as a moving one.
        if (s->objectDisplacementTree_ && s->objectDisplacementTree_->hasRoot() && s->next_)
            return &s->objectDisplacementTree_->box();
        return nullptr;
    };
    // A last sample has no moving tree of its own: the one that brought it here serves.
    if (!objectBox && !next_ && previous)
        objectBox = movingBox(previous);
    if (objectBox)
        addTransformedBox(b.box, *objectBox, objToWorldRender_);
    if (next_) {
        // The moving tree seen through the next sample's transform ends the motion, whatever
        // the next sample itself stored.
        if (const Box* moving = movingBox(this))
            addTransformedBox(b.box, *moving, next_->objToWorldRender_);
        if (next_->instanced_)
            b.box.addBox(next_->instancedBounds_.box);
        b.timeStart = relativeTime_;
        b.timeEnd = next_->relativeTime_;
    } else {
        // A sample without a successor covers the whole interval.
        b.timeStart = 0.0f;
        b.timeEnd = 1.0f;
    }
    instancedBounds_ = b;
}

void ORenderInstance::storeFacesSample(Orvo& core, const FaceTargets& targets, bool visible) {
    const OrvoParams& params = core.params();
    Console::setMarkerf(__LINE__, kSource,
                        "ORenderInstance::storeFaces(), node name is %s, realitve time offset "
                        "is %f",
                        name_.c_str(), static_cast<double>(relativeTime_));

    // 3. Per-object trees of instanced objects: the master builds them whenever it has a mesh
    // (its visibility only decides whether it stores itself); the others borrow them.
    if (!instanced_) {
        // An object used once needs no tree of its own: its faces go straight into the scene's
        // trees, already transformed.
        dropObjectTrees();
    } else if (master_ != this) {
        ownedStaticTree_.reset();
        ownedMotionTree_.reset();
        ownedDisplacementTree_.reset();
        // The borrowed pointers are right once the master has been through this function in the
        // same frame, so masters have to store their faces before their borrowers.
        objectStaticTree_ = master_->objectStaticTree_;
        objectMotionTree_ = master_->objectMotionTree_;
        objectDisplacementTree_ = master_->objectDisplacementTree_;
    } else {
        buildObjectTrees(core);
    }
    meshPrimitive_.link(this);
    meshPrimitive_.prepare();
    movingMeshPrimitive_.link(this);
    displacedPrimitive_.link(this);
    if (!visible)
        return;

    Console::setMarkerf(__LINE__, kSource,
                        "ORenderInstance::storeFaces(), node name is %s, relative time offset "
                        "is %f; storing static faces",
                        name_.c_str(), static_cast<double>(relativeTime_));
    // Without a primitive list there is nowhere to put displaced faces, and the object goes on to
    // be stored as its plain mesh.
    if (displacementOps() && targets.primitives) {
        storeDisplacedFaces(core, targets);
        return;
    }
    // This and the motion branch below exclude each other. Without blur the one sample is stored
    // as still; with three samples, two spans are stored, 0 to 0.5 and 0.5 to 1, and the last
    // sample adds none.
    if (relativeTime_ == 0.0f && !params.moblur_on) {
        if (instanced_) {
            // The list receives the address of a member, so this sample has to stay alive and in
            // place for as long as the list is traced.
            if (targets.primitives)
                *targets.primitives->newElement() = &meshPrimitive_;
        } else if (targets.staticTree) {
            storeStaticFaces(*targets.staticTree);
        }
    }

    Console::setMarkerf(__LINE__, kSource,
                        "ORenderInstance::storeFaces(), node name is %s, time offset is %f; "
                        "storing motion blur faces",
                        name_.c_str(), static_cast<double>(relativeTime_));
    if (next_ && params.moblur_on) {
        if (instanced_) {
            if (targets.primitives)
                *targets.primitives->newElement() = &movingMeshPrimitive_;
        } else {
            storeMotionBlurFaces(core, targets);
        }
    }
}

void ORenderInstance::storeDisplacedFaces(Orvo& core, const FaceTargets& targets) {
    const OrvoParams& params = core.params();
    // An instance of a shared object: one primitive over the object's own tree.
    if (instanced_) {
        if ((relativeTime_ == 0.0f && !params.moblur_on) || (next_ && params.moblur_on))
            *targets.primitives->newElement() = &displacedPrimitive_;
        return;
    }
    // Static displaced faces in render space.
    if (relativeTime_ == 0.0f && !params.moblur_on) {
        DisplacedFaceSet& set = buildDisplacedFaces(objToWorldRender_, Matrix3());
        PrimitiveSet* p = &set;
        *targets.primitives->newElement() = p;
    }
    // Displaced faces moving from this sample to the next.
    if (next_ && params.moblur_on) {
        // The mesh may come from this sample when shapes do not match, while the end transform is
        // always taken from the real successor.
        ORenderInstance* source = nextMeshSource_ ? nextMeshSource_ : next_.get();
        MovingDisplacedFaceSet* set = buildMovingDisplacedFaces(
            source, objToWorldRender_, next_->objToWorldRender_, Matrix3(),
            Matrix3(), relativeTime_, next_->relativeTime_);
        if (set) {
            PrimitiveSet* p = set;
            *targets.primitives->newElement() = p;
        }
    }
}

// Stores the faces as triangles moving in a straight line from this sample to the next. The return
// value is the mesh's face count, also when faces were skipped or no tree was there to take them,
// so it does not tell how many were stored.
int ORenderInstance::storeMotionBlurFaces(Orvo& core, const FaceTargets& targets) {
    const OrvoParams& params = core.params();
    const int nf = mesh->getNumFaces();
    ORenderInstance* next = next_.get();
    if (!next)
        return nf;
    // The blur type selects the tree: 0 fills motionFaceTree, other values fill motionTree. If the
    // selected one is absent, nothing is stored.
    const bool sampled = params.moblur_type == 0;
    if ((sampled && !targets.motionFaceTree) || (!sampled && !targets.motionTree))
        return nf;

    // A particle system whose geometry is not sampled moves by its particles' velocities;
    // the particle of a face is its material ID.
    const bool byVelocity = particleSystem_ && !params.moblur_geometryParticles;
    const auto* particles = byVelocity ? dynamic_cast<const ParticleObject*>(evalObject_) : nullptr;
    const float ticks = static_cast<float>(next->sampleTime_ - sampleTime_);
    const Mesh* endMesh = nextMeshSource_ && nextMeshSource_->mesh ? nextMeshSource_->mesh : mesh;
    const Matrix3& endTM = next->objToWorldRender_;
    FaceOwner* owner = this;

    for (int fi = 0; fi < nf; fi++) {
        Point3 start[3], end[3];
        if (!movingCorners(*mesh, *endMesh, fi, byVelocity, start, end))
            continue;
        const Face& f = mesh->faces[fi];
        // Velocity is per tick: a particle with 0.1 units per tick and samples 80 ticks apart
        // moves 8 units. If the object does not offer particle velocities the shift is zero and
        // just the node's transform moves it.
        const Point3 velocity =
            byVelocity && particles ? particles->ParticleVelocity(sampleTime_, f.getMatID())
                                    : Point3(0, 0, 0);
        for (int k = 0; k < 3; k++) {
            // A particle moves from where it is by its velocity; a mesh to its next positions.
            end[k] = byVelocity ? start[k] * endTM +
                                      cameraCompensation_.VectorTransform(velocity * ticks)
                                : end[k] * endTM;
            // Must come after the end corner, since a particle's end is computed from the start
            // corner while that is still in object space.
            start[k] = start[k] * objToWorldRender_;
        }
        if (sampled)
            targets.motionFaceTree->addFace(fi, owner, start, end, relativeTime_,
                                            next->relativeTime_);
        else
            targets.motionTree->addFace(fi, owner, start, end, relativeTime_,
                                        next->relativeTime_);
    }
    return nf;
}

int ORenderInstance::storeStaticFaces(SDTree& tree) {
    const int nf = mesh->getNumFaces();
    FaceOwner* owner = this;
    for (int fi = 0; fi < nf; fi++) {
        const Face& f = mesh->faces[fi];
        if (f.Hidden())
            continue;
        tree.addFace(fi, owner, mesh->verts[f.v[0]] * objToWorldRender_,
                     mesh->verts[f.v[1]] * objToWorldRender_,
                     mesh->verts[f.v[2]] * objToWorldRender_);
    }
    // Hidden faces are not stored but are included in this number.
    return nf;
}

// ---------------------------------------------------------------------------------------------
// Host render-instance queries

bool ORenderInstance::validFace(int face) const {
    // The corner table is checked as well as the mesh, because it can be empty when building the
    // normals failed or has not happened yet.
    return mesh && face >= 0 && face < mesh->getNumFaces() &&
           static_cast<std::size_t>(face) < corners().size();
}

// Gives the corners in object space. On false the array is left as it was, so callers have to test
// the result.
bool ORenderInstance::faceVertices(int face, Point3 p[3]) const {
    if (!mesh || face < 0 || face >= mesh->getNumFaces())
        return false;
    const Face& f = mesh->faces[face];
    for (int k = 0; k < 3; k++)
        p[k] = mesh->verts[f.v[k]];
    return true;
}

LightDesc* ORenderInstance::Light(int n) {
    return n >= 0 && n < static_cast<int>(lights_.size()) ? lights_[n].desc : nullptr;
}

bool ORenderInstance::CastsShadowsFrom(LightDesc* light) {
    // The list holds exceptions: a light that is not on it, including a null one on an ordinary
    // list, counts as casting shadows.
    for (const InstanceLight& l : shadowExcluded_)
        if (l.desc == light)
            return false;
    return true;
}

uint32_t ORenderInstance::MtlRequirements(int, int) {
    return mtlRequirements_;
}

Mtl* ORenderInstance::GetMtl(int) {
    return mtl;
}

// The render normals are kept in render space, so camera space is one rotation away. The
// face normal is the mesh's, through the normal transform (the inverse transpose) of the
// object: a rotation or a mirror carries it along as is, and a scaled object keeps it
// perpendicular to the face. The mirrored winding does not flip it.
Point3 ORenderInstance::GetFaceNormal(int faceNum) {
    Point3 p[3];
    if (!faceVertices(faceNum, p))
        return {0, 0, 0};
    const Point3 world = VectorTransform(((p[1] - p[0]) ^ (p[2] - p[0])), normalToWorld_);
    return VectorTransform(world, core_->frame().worldToCamera).Normalize();
}

Point3 ORenderInstance::GetFaceVertNormal(int faceNum, int vertNum) {
    if (!validFace(faceNum) || vertNum < 0 || vertNum > 2)
        return {0, 0, 0};
    Point3 n = normals()[corners()[faceNum][vertNum]];
    // Shared normals are brought to render space first, so both kinds take the same rotation to
    // the camera.
    if (instanced_)
        n = VectorTransform(n, normalToWorldRender_);
    return VectorTransform(n, core_->frame().worldToCamera).Normalize();
}

void ORenderInstance::GetFaceVertNormals(int faceNum, Point3 n[3]) {
    for (int k = 0; k < 3; k++)
        n[k] = GetFaceVertNormal(faceNum, k);
}

Point3 ORenderInstance::GetCamVert(int vertNum) {
    if (!mesh || vertNum < 0 || vertNum >= mesh->getNumVerts())
        return {0, 0, 0};
    return mesh->verts[vertNum] * objToCam;
}

void ORenderInstance::GetObjVerts(int faceNum, Point3 p[3]) {
    if (!faceVertices(faceNum, p))
        p[0] = p[1] = p[2] = Point3(0, 0, 0);
}

void ORenderInstance::GetCamVerts(int faceNum, Point3 p[3]) {
    GetObjVerts(faceNum, p);
    for (int k = 0; k < 3; k++)
        p[k] = p[k] * objToCam;
}

// ---------------------------------------------------------------------------------------------
// Per-hit geometry

Point3& ORenderInstance::vertexNormal(Point3& out, int face, const Point3& bary, bool toRender) {
    if (!validFace(face)) {
        out = Point3(0, 0, 0);
        return out;
    }
    const std::array<int, 3>& c = corners()[face];
    const std::vector<Point3>& n = normals();
    // A weighted sum of unit normals is generally shorter than one, so callers that need a unit
    // normal normalise it, as hitNormal does.
    out = n[c[0]] * bary.x + n[c[1]] * bary.y + n[c[2]] * bary.z;
    // Normals of an instanced object are kept in object space; the others in render space.
    if (toRender && instanced_)
        out = VectorTransform(out, normalToWorldRender_);
    return out;
}

Point3& ORenderInstance::geometricNormal(Point3& out, int face, bool toRender) {
    Point3 p[3];
    if (!faceVertices(face, p)) {
        out = Point3(0, 0, 0);
        return out;
    }
    out = ((p[1] - p[0]) ^ (p[2] - p[0])).Normalize();
    if (toRender)
        out = VectorTransform(out, normalToWorldRender_);
    // A mirroring transform reverses the winding of a face. The flip makes the render-space normal
    // agree with the cross product of the transformed corners; it is applied in both spaces.
    if (parity_)
        out = -out;
    return out;
}

Point3& ORenderInstance::surfacePoint(Point3& out, int face, const Point3& bary, bool toWorld) {
    Point3 p[3];
    if (!faceVertices(face, p)) {
        out = Point3(0, 0, 0);
        return out;
    }
    out = p[0] * bary.x + p[1] * bary.y + p[2] * bary.z;
    // A displaced point is found in render space and brought into the asked space from there,
    // so points and normals never mix spaces.
    Point3 displaced;
    if (displacementMod_ && displacedSurfacePoint(displaced, face, bary))
        out = displaced * worldToObjRender_;
    // Goes through the node's plain transform, without camera compensation; objectToWorldAtTime is
    // the counterpart for render space.
    if (toWorld)
        out = out * objToWorldNode_;
    return out;
}

template <class Query>
Point3& ORenderInstance::blendToTime(Point3& out, float time, const Query& query) {
    // Asks this sample and its successor and mixes the two answers. It does not search the chain,
    // so it has to be called on the sample whose span holds the time: from 0.5 to 1.0, a time of
    // 0.75 gives weight 0.5. With noBlend_ or no successor this sample's answer stands. Blended
    // normals are not renormalised.
    query(*this, out);
    if (next_ && !noBlend_) {
        Point3 later;
        query(*next_, later);
        out = blend(out, later, blendWeight(time, relativeTime_, next_->relativeTime_));
    }
    return out;
}

Point3& ORenderInstance::vertexNormalAtTime(Point3& out, int face, const Point3& bary, float time,
                                            bool toRender) {
    return blendToTime(
        out, time, [&](ORenderInstance& s, Point3& o) { s.vertexNormal(o, face, bary, toRender); });
}

Point3& ORenderInstance::geometricNormalAtTime(Point3& out, int face, float time, bool toRender) {
    return blendToTime(
        out, time, [&](ORenderInstance& s, Point3& o) { s.geometricNormal(o, face, toRender); });
}

Point3& ORenderInstance::surfacePointAtTime(Point3& out, int face, const Point3& bary, float time,
                                            bool toWorld) {
    return blendToTime(
        out, time, [&](ORenderInstance& s, Point3& o) { s.surfacePoint(o, face, bary, toWorld); });
}

Point3& ORenderInstance::objectToWorldAtTime(Point3& out, float time, const Point3& p) {
    // Blends the two transformed points and not the matrices, so a point travels in a straight
    // line, just as the corners stored by storeMotionBlurFaces do.
    return blendToTime(out, time,
                       [&](ORenderInstance& s, Point3& o) { o = p * s.objToWorldRender_; });
}

Point3& ORenderInstance::worldToObjectAtTime(Point3& out, float time, const Point3& p) {
    return blendToTime(out, time,
                       [&](ORenderInstance& s, Point3& o) { o = p * s.worldToObjRender_; });
}

Point3 ORenderInstance::hitPoint(RayContext& rc) {
    // The hit is evaluated at the middle of the ray's time span, so a span from 0.2 to 0.4 uses
    // 0.3. The object-space point comes from this sample alone; the transform is what gets
    // blended.
    const float time = (rc.ray.timeStart + rc.ray.timeEnd) * 0.5f;
    Point3 local, out;
    surfacePoint(local, rc.hit.faceIndex, rc.hit.barycentrics, false);
    return objectToWorldAtTime(out, time, local);
}

Point3& ORenderInstance::giSurfacePoint(Point3& out, RayContext& rc) {
    // A blurred hit is moved to the same face and barycentrics on the base sample, so GI lookups
    // see one fixed pose and not a position smeared over time.
    if (next_ && base_)
        return base_->surfacePoint(out, rc.hit.faceIndex, rc.hit.barycentrics, true);
    out = rc.hit.point;
    return out;
}

Point3& ORenderInstance::giFaceNormal(Point3& out, RayContext& rc) {
    Point3 p[3];
    // Falls back to the normal of the hit itself where there is no later sample, where the surface
    // is displaced and so differs from its flat faces, or where the base has no such face.
    if (!next_ || displacementMod_ || !base_ || !base_->faceVertices(rc.hit.faceIndex, p)) {
        out = rc.hit.geometricNormal;
        return out;
    }
    for (Point3& v : p)
        v = v * objToWorld;
    out = ((p[1] - p[0]) ^ (p[2] - p[0])).Normalize();
    if (getParity())
        out = -out;
    if (rc.backFace)
        out = -out;
    return out;
}

Point3& ORenderInstance::hitNormal(Point3& out, RayContext& rc) {
    if (!next_ || displacementMod_ || !base_) {
        out = rc.hit.normal;
        return out;
    }
    base_->vertexNormal(out, rc.hit.faceIndex, rc.hit.barycentrics, true);
    // Needed because vertexNormal returns the weighted sum without normalising it.
    out = out.Normalize();
    return out;
}

Point3& ORenderInstance::giShadingNormal(Point3& out, RayContext& rc) {
    out = rc.hit.normal;
    return out;
}

Point3& ORenderInstance::smoothHitPoint(Point3& out, RayContext& rc) {
    const HitRecord& h = rc.hit;
    out = h.point;
    // A displaced surface already has its true shape, so the flat hit point is returned; the same
    // goes for a face without usable normals.
    if (displacementMod_ || !validFace(h.faceIndex))
        return out;
    const Point3 p[3] = {h.facePoint, h.facePoint + h.faceEdge1, h.facePoint + h.faceEdge2};
    const std::array<int, 3>& c = corners()[h.faceIndex];
    const std::vector<Point3>& normal = normals();
    Point3 n[3] = {normal[c[0]], normal[c[1]], normal[c[2]]};
    // The face's points are in render space: so must its normals be.
    if (instanced_)
        for (Point3& v : n)
            v = VectorTransform(v, normalToWorldRender_);
    const float lambda[3] = {h.barycentrics.x, h.barycentrics.y, h.barycentrics.z};

    Point3 sum(0, 0, 0);
    float weights = 0.0f;
    // Each corner proposes a point: the hit is projected from the corner onto the opposite side's
    // position s, the curves along both edges are evaluated at g, and a third curve joins them.
    // With barycentrics 0.5, 0.25, 0.25, corner 0 gives g = 0.5 and s = 0.5.
    for (int corner = 0; corner < 3; corner++) {
        const int a = (corner + 1) % 3, b = (corner + 2) % 3;
        const float g = lambda[a] + lambda[b];
        // A hit exactly on a corner makes g zero and s NaN. That spreads into the sum, and the
        // finite test at the end then keeps the flat hit point.
        const float s = lambda[b] / g;
        Point3 e, u, e2, u2;
        edgeCurve(p[corner], p[a], n[corner], n[a], g, e, u);
        edgeCurve(p[corner], p[b], n[corner], n[b], g, e2, u2);
        // Cross curve between the two edge points.
        const float q0 = ((e - e2) % u) / LengthSquared(u);
        const float q1 = ((e - e2) % u2) / LengthSquared(u2);
        // The same cubic as in edgeCurve: zero at both ends, so the cross curve starts at one edge
        // point and finishes at the other.
        const float hs = q0 * s - (2.0f * q0 + q1) * s * s + (q0 + q1) * s * s * s;
        const Point3 candidate = e * (1.0f - s) + e2 * s + (u * (1.0f - s) + u2 * s) * hs;
        // Smooth step that is 1 at the corner and 0 on the opposite edge. For 0.5, 0.25, 0.25 the
        // weights are 0.5, 0.15625 and 0.15625; they add up to 0.8125, hence the division by their
        // sum.
        const float w = lambda[corner] * lambda[corner] * (3.0f - 2.0f * lambda[corner]);
        sum += candidate * w;
        weights += w;
    }
    const Point3 smooth = sum / weights;
    // Only a finite point in front of the flat triangle replaces the flat hit point.
    if (smooth.isFinite() && ((smooth - p[0]) % h.geometricNormal) >= 0.0f)
        out = smooth;
    return out;
}

Point3& ORenderInstance::smoothHitPointAtTime(Point3& out, RayContext& rc) {
    // Both samples work on the same face points recorded in the hit, so the blend differs by their
    // normals and not by their positions.
    const float time = (rc.ray.timeStart + rc.ray.timeEnd) * 0.5f;
    return blendToTime(out, time, [&](ORenderInstance& s, Point3& o) { s.smoothHitPoint(o, rc); });
}

bool ORenderInstance::faceMapCoords(Point3 out[3], int channel, int face) {
    if (!mesh || face < 0 || face >= mesh->getNumFaces())
        return false;
    const Face& f = mesh->faces[face];
    if (mtlRequirements_ & MTLREQ_FACEMAP) {
        // Each face spans the map's unit square; the hidden edge is the square's diagonal.
        static constexpr Point3 kTableA[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
        static constexpr Point3 kTableB[3] = {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
        // k is the first edge whose visibility flag is off. If all three are visible, edge 2
        // serves as the diagonal.
        int k = 2;
        for (int e = 0; e < 3; e++)
            if (!(f.flags & (DWORD(1) << e))) {
                k = e;
                break;
            }
        // Two triangles of a square must take opposite halves. For faces 0, 1, 2 and 2, 3, 0 with
        // edge 2 hidden, the first compares vertex 1 < 2 and takes table A, the second 3 < 0 and
        // takes table B; both then place vertex 0 at (0, 0) and vertex 2 at (1, 1).
        const Point3* q = f.v[(k + 2) % 3] < f.v[k] ? kTableA : kTableB;
        for (int j = 0; j < 3; j++)
            out[j] = q[(j + 2 - k + 3) % 3];
        return true;
    }
    if (channel < 0 || channel >= mesh->getNumMaps() || !mesh->mapSupport(channel))
        return false;
    const MeshMap& map = mesh->Map(channel);
    if (static_cast<std::size_t>(face) >= map.tf.size())
        return false;
    for (int j = 0; j < 3; j++) {
        const DWORD t = map.tf[face].t[j];
        // On false some corners may already be written, so the array is meaningful only after
        // true.
        if (t >= map.tv.size())
            return false;
        out[j] = map.tv[t];
    }
    return true;
}

Point3& ORenderInstance::hitVelocity(Point3& out, int face, const Point3& bary) {
    out = Point3(0, 0, 0);
    // The stored vertices are empty unless the velocity channel was on when the mesh was built,
    // and their number differs if the object changed its topology in between. Both cases give zero
    // velocity.
    if (!mesh || velocityVerts_.size() != mesh->verts.size() || face < 0 ||
        face >= mesh->getNumFaces())
        return out;
    const Face& f = mesh->faces[face];
    const float b[3] = {bary.x, bary.y, bary.z};
    // Per corner, the present position minus the later one, times the negative scale. With a scale
    // of -20, a face moving from x = 1 to x = 1.1 yields -0.1 * -20 = 2.
    for (int k = 0; k < 3; k++)
        out += (mesh->verts[f.v[k]] * objToWorld - velocityVerts_[f.v[k]] * velocityTM_) *
               (b[k] * velocityScale_);
    return out;
}

// ---------------------------------------------------------------------------------------------
// RenderObject

Point3& ORenderInstance::smoothNormalAtTime(Point3& out, int faceIndex, const Point3& bary,
                                            const Point3&, float time) {
    return vertexNormalAtTime(out, faceIndex, bary, time, true);
}

Point3& ORenderInstance::smoothNormal(Point3& out, int faceIndex, const Point3& bary,
                                      const Point3&) {
    return vertexNormal(out, faceIndex, bary, true);
}

// ---------------------------------------------------------------------------------------------
// UVWSource

Point3& ORenderInstance::UVW(Point3& out, RayContext& rc, int channel) {
    Point3 t[3];
    const Point3& b = rc.hit.barycentrics;
    out = faceMapCoords(t, channel, rc.hit.faceIndex) ? t[0] * b.x + t[1] * b.y + t[2] * b.z
                                                      : Point3(0, 0, 0);
    return out;
}

void ORenderInstance::DUVW(RayContext& rc, int channel, Point3 out[2]) {
    out[0] = out[1] = Point3(0, 0, 0);
    Point3 t[3];
    if (!faceMapCoords(t, channel, rc.hit.faceIndex))
        return;
    const Point3& a = rc.hit.faceEdge1;
    const Point3& b = rc.hit.faceEdge2;
    const Point3 n = a ^ b;
    const Point3 e1 = t[1] - t[0], e2 = t[2] - t[0];
    // bn is perpendicular to b and to the face normal, na likewise to a, so each dot product
    // isolates one edge's share of a step. With a = (1, 0, 0), b = (0, 1, 0) and a step of (0.1,
    // 0.2, 0), the result is 0.1 * e1 + 0.2 * e2.
    const Point3 bn = b ^ n, na = n ^ a;
    const float d = bn % a;
    // d is the squared length of the face's cross product, so tiny faces give zero derivatives as
    // well as degenerate ones. The negation also catches NaN.
    if (!(std::fabs(d) >= 1e-6f))
        return;
    const Point3 dp[2] = {rc.hit.dPdx, rc.hit.dPdy};
    for (int i = 0; i < 2; i++)
        out[i] = (e1 * (bn % dp[i]) + e2 * (na % dp[i])) / d;
}

void ORenderInstance::DPdUVW(RayContext& rc, int channel, Point3 out[3]) {
    Point3 t[3];
    // Unlike DUVW, this leaves the output as it was when the face has no coordinates, so the
    // caller has to set it beforehand.
    if (!faceMapCoords(t, channel, rc.hit.faceIndex))
        return;
    const Point3& a = rc.hit.faceEdge1;
    const Point3& b = rc.hit.faceEdge2;
    const float du1 = t[1].x - t[0].x, dv1 = t[1].y - t[0].y;
    const float du2 = t[2].x - t[0].x, dv2 = t[2].y - t[0].y;
    // Determinant of the 2x2 system that expresses both edges in u and v. If the edges map to (1,
    // 0) and (0, 1), f is 1, dpdu is edge a and dpdv is edge b.
    const float f = du1 * dv2 - du2 * dv1;
    Point3 dpdu, dpdv;
    if (std::fabs(f) >= 1e-6f) {
        dpdu = (a * dv2 - b * dv1) / f;
        dpdv = (b * du1 - a * du2) / f;
    } else {
        // The map triangle has collapsed, so each direction is taken from one edge along which its
        // coordinate still changes, or is zero if there is none.
        dpdu = std::fabs(du1) > 1e-6f   ? a / du1
               : std::fabs(du2) > 1e-6f ? b / du2
                                        : Point3(0, 0, 0);
        dpdv = std::fabs(dv1) > 1e-6f   ? a / dv1
               : std::fabs(dv2) > 1e-6f ? b / dv2
                                        : Point3(0, 0, 0);
    }
    // Only directions are returned, so the scale of the mapping is lost here. Very short vectors
    // are left alone to avoid dividing by almost nothing.
    if (dpdu.Length() > 1e-12f)
        dpdu = dpdu.Normalize();
    if (dpdv.Length() > 1e-12f)
        dpdv = dpdv.Normalize();
    out[0] = dpdu;
    out[1] = dpdv;
    out[2] = Point3(0, 0, 1);
}

Point3& ORenderInstance::UVWNormal(Point3& out, RayContext& rc, int channel) {
    Point3 t[3];
    if (!faceMapCoords(t, channel, rc.hit.faceIndex)) {
        out = Point3(0, 0, 0);
        return out;
    }
    const Point3 n = (t[1] - t[0]) ^ (t[2] - t[0]);
    // A map triangle of no area has no normal; the host's default answer stands in.
    out = n.Length() > 0.0f ? n.Normalize() : Point3(0, 0, 1);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Shading

void ORenderInstance::shade(RayContext& x) {
    Console::setMarker(__LINE__, kSource, "ORenderInstance::shade()");
    const OrvoParams& params = core_->params();
    // Decides solely whether the material runs. If it does not, the output stays black and fully
    // transparent, and step 16 lets the ray pass on as if the surface were not there.
    bool shadeIt = mtl != nullptr;
    x.objectProperties = &properties_;
    const ObjectProperties* p = x.objectProperties;

    // 2. A matte seen by a ray from another matte.
    const bool matteOnMatte = x.rayLevel < 2 && p->matteSurface && p->giOnOtherMattes && x.parent &&
                              x.parent->objectProperties &&
                              x.parent->objectProperties->matteSurface;

    // 3. Is the surface seen by this kind of ray at all?
    if (x.mode == SCMODE_SHADOW) {
        shadeIt = shadeIt && castsShadows_ && CastsShadowsFrom(x.sourceLight) && !matteOnMatte;
    } else if (x.ray.diffuseDepth > 0 && matteOnMatte) {
        shadeIt = false;
    } else if (x.rayLevel == 0 ? !primaryVisible_ : !secondaryVisible_) {
        shadeIt = false;
    }

    // 4. A matte surface seen by the camera.
    const bool matteCameraHit = x.rayLevel == 0 && p->matteSurface && x.mode == SCMODE_NORMAL;

    // 5. The photon pass shades only what can bend or mirror photons.
    const bool photonPass = (x.ray.rayFlags & kRayPhoton) && x.rayLevel == 0;
    if (photonPass && shadeIt && mtl->ClassID() == DMTL_CLASS_ID) {
        auto& std = static_cast<StdMat&>(*mtl);
        // A standard material without the renderer's map in its refraction or reflection slot is
        // skipped here. Materials of other classes are left to decide for themselves.
        if (!slotHoldsOrvoMap(std, ID_RR) && !slotHoldsOrvoMap(std, ID_RL))
            shadeIt = false;
    }

    // 6.-7. Hit set-up.
    Console::setMarker(__LINE__, kSource, "ORenderInstance::shade(), computing face normal");
    // Saved before the two-sided flip in step 8, so the unflipped normal remains available.
    x.hit.initialNormal = x.hit.normal;
    x.hit.instance = this;
    x.hit.uvwSource = this;
    Console::setMarker(__LINE__, kSource, "ORenderInstance::shade(), computing face mtl id");
    if (mesh && x.hit.faceIndex >= 0 && x.hit.faceIndex < mesh->getNumFaces())
        x.mtlNum = mesh->faces[x.hit.faceIndex].getMatID();
    x.hit.normalFlipped = 0;
    if (x.ray.hasDifferentials)
        hitVelocity(x.hitVelocity, x.hit.faceIndex, x.hit.barycentrics);

    // 8. Two-sided surfaces turn their back faces to the viewer.
    if (x.backFace && ((mtlRequirements_ & MTLREQ_2SIDE) || params.forceTwoSided)) {
        x.hit.geometricNormal = -x.hit.geometricNormal;
        x.hit.normal = -x.hit.normal;
        x.hit.normalFlipped = 1;
    }

    // 9. Lights. A count of 1 leaves only the core's GI light, which is listed first; the
    // count never exceeds the list, so a material only ever sees real descriptors.
    const int listed = NumLights();
    if (photonPass || (x.ray.contextKind == kContextGIPrepass && x.rayLevel == 0 &&
                       x.ray.diffuseDepth == 0 && !params.gi_irradmap_showDirectLight))
        x.nLights = std::min(1, listed);
    else
        x.nLights = listed;

    // 10. Output reset.
    x.out.flags = 0;
    x.out.gbufId = 0;
    x.out.c = Color(0, 0, 0);
    x.out.t = Color(1, 1, 1);
    x.out.ior = 1.0f;
    for (AColor& e : x.out.elementVals)
        e = AColor(0, 0, 0, 0);

    // 11. The material.
    if (shadeIt) {
        Console::setMarker(__LINE__, kSource, "ORenderInstance::shade(), calling Mtl::Shade()");
        // For a matte only the transparency matters, as its colour is blackened below and supplied
        // by shadeMatte. The mode is put back at once because the later steps test it again.
        if (matteCameraHit) {
            const int mode = x.mode;
            x.mode = SCMODE_SHADOW;
            mtl->Shade(x);
            x.mode = mode;
        } else {
            const bool shadow = x.shadow;
            // The node's own setting joins the global one for the time of the material call; the
            // ray's former flag is restored after it.
            x.shadow = receivesShadows_ && params.options_shadows;
            mtl->Shade(x);
            x.shadow = shadow;
            const Color& c = x.out.c;
            // Plain average of the channels: (30, 1, 2) gives 11 and is reported, although two of
            // the three are low.
            const float l = (c.r + c.g + c.b) * (1.0f / 3.0f);
            // Read before the exchange: an emitter that is overbright at every hit would
            // otherwise write the instance's line on every render thread for every sample.
            if ((!std::isfinite(l) || l > kOverbrightLimit || l < 0.0f) &&
                overbrightArmed_.load(std::memory_order_relaxed) &&
                overbrightArmed_.exchange(false))
                core_->console().log(
                    LOG_ORVO, 2000,
                    "WARNING: Material returned overbright or invalid color (object %s)\n",
                    name_.c_str());
            // The record in force now: a material wrapper may have installed its own.
            if (x.ray.rayFlags & kRayDiffuse)
                x.out.c *= (x.objectProperties ? x.objectProperties : &properties_)->giGenerate;
        }
        // Kept before additive transparency and node visibility alter the output, so these fields
        // hold what the material itself answered.
        x.materialColour = x.out.c;
        x.materialTransparency = x.out.t;
        if (mtlRequirements_ & MTLREQ_ADDITIVE_TRANSP)
            x.out.t = Color(1, 1, 1);
    }
    // The material (a wrapper) may have pointed the context at its own record.
    p = x.objectProperties ? x.objectProperties : &properties_;

    // 12. Node visibility.
    if (visibility_ < 1.0f) {
        // At visibility 0.25, an opaque surface gets transparency 0 * 0.25 + 0.75 = 0.75 and a
        // quarter of its colour.
        const float v = visibility_;
        x.out.t = x.out.t * v + Color(1 - v, 1 - v, 1 - v);
        x.out.c *= v;
    }

    // 13.-15. A matte hit counts by the record in force: a wrapper makes its surface matte.
    x.alphaTransparency = x.out.t;
    const float alpha = p->alphaContribution;
    // The sign of the alpha contribution asks for inversion and its size is the coverage. For -1,
    // an opaque surface has alpha transparency 0, which step 17 turns into 1, so it leaves a hole
    // in the alpha.
    const bool invertAlpha = shadeIt && x.rayLevel == 0 && alpha < 0.0f;
    const bool matteHit = x.rayLevel == 0 && p->matteSurface && x.mode == SCMODE_NORMAL;
    if (shadeIt && matteHit)
        x.out.c = Color(0, 0, 0);

    // 16. Continue the ray behind a surface that lets light through or covers the alpha only
    // partly.
    const Color t = x.out.t;
    const Color& w = x.ray.qmc.pathWeight;
    const float through = (t.r * w.r + t.g * w.g + t.b * w.b) * (1.0f / 3.0f);
    const float coverage = std::fabs(alpha);
    // Partial coverage alone is enough to go on, even behind an opaque surface, because the alpha
    // of what lies behind is mixed in below. The depth limit ends long stacks of transparent
    // surfaces.
    if ((coverage < 0.999999f || through > 0.001f) && x.ray.depth < kMaxContinuationDepth &&
        x.pool) {
        ContextLease child(*x.pool, x.pool->newChildContext(&x, 0));
        RayContext& k = *child;
        k.ray.view = x.ray.view;
        k.ray.origin = x.ray.origin;
        k.ray.direction = x.ray.direction;
        k.ray.tMax = x.ray.tMax;
        // With partial coverage the ray keeps its full weight: the alpha from behind is needed
        // even if this surface is opaque, and a weight reduced to nothing would fail the test on
        // light passing through at the next hit.
        if (coverage >= 0.999999f)
            k.ray.qmc.pathWeight = k.ray.qmc.pathWeight * t;
        // No colour from behind can get through, so the child has to deliver only its
        // transparency.
        if ((t.r + t.g + t.b) * (1.0f / 3.0f) < 1e-6f)
            k.mode = SCMODE_SHADOW;
        core_->traceSceneRay(k);
        if (invertAlpha)
            k.alphaTransparency = Color(1, 1, 1) - k.alphaTransparency;
        x.out.c += k.out.c * t;
        x.out.t = x.out.t * k.out.t;
        x.alphaTransparency = x.alphaTransparency * k.alphaTransparency;
        // Mixes by coverage: with 0.4 here and 0.5 behind, the product is 0.2, and a coverage of
        // 0.25 gives 0.5 * 0.75 + 0.2 * 0.25 = 0.425.
        if (shadeIt && x.rayLevel == 0)
            x.alphaTransparency =
                k.alphaTransparency * (1.0f - coverage) + x.alphaTransparency * coverage;
    }

    // 17.-18.
    if (invertAlpha)
        x.alphaTransparency = Color(1, 1, 1) - x.alphaTransparency;
    // Comes last because shadeMatte makes the output opaque, while the continuation above had to
    // use the material's own transparency.
    if (shadeIt && matteHit)
        shadeMatte(x);
}

// Gives a matte surface its look: the background as seen along the ray, darkened where shadows
// fall, plus reflections if asked for. The alpha is thinned by the same shadows, so they can be
// composited later.
void ORenderInstance::shadeMatte(RayContext& x) {
    const ObjectProperties* p = x.objectProperties;
    if (!p)
        return;
    // 1. The reflection and refraction of the renderer's own material, by the matte amounts.
    if ((p->reflectionAmount > 1e-6f || p->refractionAmount > 1e-6f) && p->material &&
        p->material->ClassID() == kOrvoMtlClassID) {
        if (auto* m = static_cast<ReflRefrMaterial*>(
                p->material->GetInterface(ReflRefrMaterial::kInterfaceID))) {
            // The third weight is zero, and accordingly only the first two colour triples of the
            // result are added.
            const float weights[3] = {p->reflectionAmount, p->refractionAmount, 0.0f};
            float out[9] = {};
            m->shadeReflRefr(x, weights, out);
            x.out.c += Color(out[0], out[1], out[2]) + Color(out[3], out[4], out[5]);
        }
    }

    Color background;
    core_->getMaxBgColor(background, Ray{x.ray.origin, x.ray.direction}, x);

    Color ratio(1, 1, 1);
    if (p->matteShadows) {
        // The direct light is summed twice, without and with shadows, and the ray's flag is
        // restored afterwards. The share that survives is the shadow: 0.8 unshadowed and 0.2
        // shadowed give 0.25.
        const bool shadow = x.shadow;
        x.shadow = false;
        Color unshadowed = sumDirectDiffuse(x);
        x.shadow = true;
        Color shadowed = sumDirectDiffuse(x);
        x.shadow = shadow;
        Color unshadowedGI(0, 0, 0), shadowedGI(0, 0, 0);
        if (p->giAmount > 1e-6f)
            core_->gi().shadeGI(x, unshadowedGI, shadowedGI);
        // GI is added to both sums before dividing, which softens the shadow: 0.2 of GI on both
        // sides turns 0.2 / 0.8 into 0.4 / 1.0.
        unshadowed += unshadowedGI;
        shadowed += shadowedGI;
        // A channel that receives no light at all counts as unshadowed, which also avoids dividing
        // by zero.
        auto part = [](float s, float u) { return u >= 1e-12f ? s / u : 1.0f; };
        ratio = Color(part(shadowed.r, unshadowed.r), part(shadowed.g, unshadowed.g),
                      part(shadowed.b, unshadowed.b));
    }

    // Scales the strength of the shadow: 0 removes it, 1 applies it in full, and 0.5 with a ratio
    // of 0.25 gives 0.125 + 0.5 = 0.625.
    const float m = p->shadowBrightness;
    const Color fc = ratio * m + Color(1 - m, 1 - m, 1 - m);
    const Color alphaRatio = p->shadowsAffectAlpha ? ratio : Color(1, 1, 1);
    const Color a = alphaRatio * m + Color(1 - m, 1 - m, 1 - m);
    x.alphaTransparency = x.alphaTransparency * a;
    x.out.c += fc * background + (Color(1, 1, 1) - fc) * p->shadowColor;
    // The background is already part of the colour, so the surface must be opaque or it would be
    // added a second time.
    x.out.t = Color(0, 0, 0);
}

Color ORenderInstance::sumDirectDiffuse(RayContext& x) {
    Point3 n = x.Normal();
    Color sum(0, 0, 0);
    // shade may have cut the context's count to 1, so both limits apply.
    const int count = std::min(x.nLights, NumLights());
    for (int i = 0; i < count; i++) {
        // The GI light is left out because shadeMatte adds its contribution separately through
        // shadeGI; counting it here would add it twice.
        if (lights_[i].isGILight || !lights_[i].desc)
            continue;
        Color color;
        Point3 dir;
        float dotNL = 0.0f, diffuseCoef = 0.0f;
        // Whether shadows darken the colour follows from the flag that shadeMatte sets in the
        // context before each call. Lights behind the surface add nothing.
        if (lights_[i].desc->Illuminate(x, n, color, dir, dotNL, diffuseCoef) && dotNL > 0.0f)
            sum += color * diffuseCoef;
    }
    return sum;
}
