/*
 * Turns the core's render instances and lights into ray accelerators for one frame, and turns a
 * hit in them into a shading record. compileGeometry empties the shared trees, lets the objects
 * store their faces, builds the trees and then takes the scene box from their roots, so each step
 * needs the one before it. clearGeometry drops the contents after the frame. makeStaticSurfaceHit
 * keeps a pointer to the face that was hit, so its result must not be used once the trees are
 * cleared.
 */
#include "core/scene/StaticGeometryCompiler.h"

#include <vector>

#include "common/ConsoleRef.h"
#include "core/geometry/FaceOwner.h"
#include "core/geometry/ORenderInstance.h"
#include "core/geometry/RenderObject.h"
#include "core/scene/ORenderLight.h"
#include "core/render/Orvo.h"
#include "core/scene/SceneAccelerators.h"
#include "core/render/SurfaceHit.h"

namespace {

constexpr const char* kSource = "Orvo";

// Widens the scene box by an accelerator that holds anything.
template <class Tree> void addTreeBox(Box& box, const Tree& tree) {
    // The root test comes first, so the box of an empty tree is not read.
    if (tree.hasRoot())
        box.addBox(tree.box());
}

// The format must take an unsigned and then a double: 3145728 bytes are passed as 3145728 and 3.0,
// since 1048576 is 1024 * 1024.
void logMemory(ConsoleRef con, const char* format, std::size_t bytes) {
    const auto figure = static_cast<unsigned>(bytes);
    con.log(LOG_ORVO, 20, format, figure, static_cast<double>(figure) / 1048576.0);
}

} // namespace

// The pointer must not be null: compiling and clearing both dereference it without a test.
StaticGeometryCompiler::StaticGeometryCompiler(std::shared_ptr<SceneAccelerators> trees)
    : trees_(std::move(trees)) {}

StaticGeometryCompiler::~StaticGeometryCompiler() = default;

void StaticGeometryCompiler::compileGeometry(Orvo& core) {
    ConsoleRef con = core.console();
    const OrvoParams& p = core.params();
    SceneAccelerators& trees = *trees_;

    // 1-2: empty trees with the frame's settings, so a tree not built again holds nothing.
    trees.staticTree.clear();
    trees.motionTree.clear();
    trees.motionFaceTree.clear();
    trees.displacementTree.clear();
    // Step 7 gathers whatever this list holds, so sets left from the frame before would be built
    // again.
    trees.displacedPrimitives.clear();
    trees.staticTree.setMaxLevels(p.system_raycaster_maxLevels);
    trees.staticTree.setMinLeafSize(p.system_raycaster_minLeafSize);
    trees.staticTree.setFaceLevelCoeff(p.system_raycaster_faceLevelCoeff);
    trees.staticTree.setMultithreaded(1);
    trees.motionTree.setMaxLevels(p.system_raycaster_maxLevels);
    trees.motionTree.setMinLeafSize(p.system_raycaster_minLeafSize);
    trees.motionTree.setFaceLevelCoeff(p.system_raycaster_faceLevelCoeff);
    trees.motionTree.setMultithreaded(1);
    trees.displacementTree.setMaxLevels(p.system_raycaster_maxLevels);
    trees.displacementTree.setMinLeafSize(p.system_raycaster_minLeafSize);
    // The displacement tree gets half the face level coefficient of the other trees: a setting of
    // 2.0 becomes 1.0 here.
    trees.displacementTree.setFaceLevelCoeff(p.system_raycaster_faceLevelCoeff * 0.5f);
    trees.displacementTree.setMultithreaded(1);

    // 3-4: faces.
    con.setTitle("Compiling scene geometry");
    con.log(LOG_ORVO, 500, "Compiling render instances geometry.\n");
    // The targets are set on the class, not on one instance, and must be in place before the loop
    // below stores faces.
    ORenderInstance::setFaceTargets(
        FaceTargets{&trees.staticTree, &trees.motionFaceTree, &trees.motionTree,
                    &trees.displacedPrimitives});
    // The cast gives null for an empty slot as well as for an instance that is no RenderObject, so
    // both are passed over.
    for (ShadedInstance* inst : core.renderInstances)
        if (auto* object = dynamic_cast<RenderObject*>(inst))
            object->storeFaces(core);
    con.log(LOG_ORVO, 500, "Compiling lights geometry.\n");
    for (ORenderLight* light : core.renderLights)
        if (light)
            light->storeFaces(core);

    // 5: the static tree.
    con.log(LOG_ORVO, 500, "Bulding static raycast accelerator.\n");
    {
        ConsoleIndent indent(con);
        ConsoleRef::setMarker(__LINE__, kSource, "Builing static sccelerator");
        con.setTitle("Building SD tree (static raycast accelerator)");
        trees.staticTree.build(con);
    }

    // 6: motion blur: the motion-blur tree of the analytic kind and the face tree of the
    // sampled kind (the one that received no faces stays empty).
    if (p.moblur_on) {
        con.log(LOG_ORVO, 500, "Bulding motion blur raycast accelerator.\n");
        ConsoleIndent indent(con);
        ConsoleRef::setMarker(__LINE__, kSource, "Builing motion blur sccelerator");
        con.setTitle("Building MB tree (motion blur raycast accelerator)");
        trees.motionTree.build(con);
        trees.motionFaceTree.build(con);
    }

    // 7: the primitive tree over the sets stored above, in storing order.
    con.log(LOG_ORVO, 500, "Bulding displacement raycast accelerator.\n");
    {
        ConsoleIndent indent(con);
        ConsoleRef::setMarker(__LINE__, kSource, "Builing displacement sccelerator");
        con.setTitle("Building displacement raycast accelerator");
        // The block list is copied into one contiguous array, because build takes a count and a
        // pointer to the first element.
        std::vector<PrimitiveSet*> sets;
        sets.reserve(static_cast<std::size_t>(trees.displacedPrimitives.count()));
        BlockIterator<PrimitiveSet*> it = trees.displacedPrimitives.begin();
        // next() gives the address of a slot and null at the end, hence the double pointer.
        while (PrimitiveSet** set = it.next())
            sets.push_back(*set);
        trees.displacementTree.build(static_cast<int>(sets.size()), sets.data(), con);
    }

    // 8: scene box.
    core.sceneBox.setEmpty();
    // Roots exist once the builds are done, so the box is joined here and not earlier. It was
    // emptied first, so the extent of the last frame does not linger, and with no roots at all it
    // stays empty.
    addTreeBox(core.sceneBox, trees.staticTree);
    addTreeBox(core.sceneBox, trees.motionTree);
    addTreeBox(core.sceneBox, trees.displacementTree);
    addTreeBox(core.sceneBox, trees.motionFaceTree);

    // 9: memory.
    if (con) {
        logMemory(con, "SDTree takes %u bytes (%.1f MBytes)\r\n", trees.staticTree.memoryUsed());
        logMemory(con, "SDTree2 takes %u bytes (%.1f MBytes)\r\n",
                  trees.displacementTree.memoryUsed());
        if (p.moblur_on)
            logMemory(con, "MBTree takes %u bytes (%.1f MBytes)\r\n",
                      trees.motionTree.memoryUsed());
    }
}

// The contents go but the SceneAccelerators object stays, so the tracer's shared pointer to it
// still holds for the next frame.
void StaticGeometryCompiler::clearGeometry(Orvo&) {
    ConsoleRef::setMarker(__LINE__, kSource, "Clearing static accelerator");
    trees_->staticTree.clear();
    ConsoleRef::setMarker(__LINE__, kSource, "Clearing motion blur sccelerator");
    // A cleared tree holds no root either, so a ray traced after the frame finds nothing.
    trees_->motionTree.clear();
    trees_->displacedPrimitives.clear();
    trees_->displacementTree.clear();
}

// The hit must carry a face, as h.face is dereferenced at once; a face without an owner is allowed
// and gives a null object.
void makeStaticSurfaceHit(const SDTreeHit& h, SurfaceHit& s) {
    const SDTreeFace& f = *h.face;
    s.element = &f;
    s.faceIndex = f.faceIndex;
    s.object = f.owner ? f.owner->getRenderObject() : nullptr;
    s.uvwSource = nullptr;
    // The weights are in vertex order: w for a, u for the end of e1, v for the end of e2.
    s.barycentrics = Point3(h.w, h.u, h.v);
    s.distance = static_cast<float>(h.t);
    // A face with a zero normal keeps it, which avoids a division by zero; (0, 3, 4) has length 5
    // and becomes (0, 0.6, 0.8).
    const float length = f.normal.Length();
    s.geometricNormal = length > 0.0f ? f.normal / length : f.normal;
    if (s.object)
        s.object->smoothNormal(s.shadingNormal, s.faceIndex, s.barycentrics, s.geometricNormal);
    else
        s.shadingNormal = s.geometricNormal;
    // With a = (0, 0, 0), e1 = (4, 0, 0), e2 = (0, 2, 0), u = 0.25 and v = 0.5 the point is (1, 1,
    // 0).
    s.point = f.a + f.e1 * h.u + f.e2 * h.v;
    s.vertex0 = f.a;
    s.edge1 = f.e1;
    s.edge2 = f.e2;
    // The turn comes last, so smoothNormal above was given the normal as the triangle has it; the
    // shading normal is not turned here.
    if (s.object && s.object->getParity())
        s.geometricNormal = -s.geometricNormal;
}
