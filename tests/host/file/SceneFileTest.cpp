/*
 * Parses JSON scene texts into a SceneDocument, writes documents back as text and compares both
 * the text and the objects. References between nodes, maps and materials are names in the text and
 * shared pointers in the document, so many checks compare pointers. A result carries either a
 * document or an error that gives the file name, the path inside the JSON and what was expected.
 * Tests that need real files make a temporary folder; the others pass the text directly with a
 * made-up file name and base folder.
 */
#include "host/file/SceneFile.h"

#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/core/ParamBlock2.h"
#include "host/mtl/BuiltinMtls.h"
#include "host/mtl/BitmapTex.h"
#include "host/mtl/Checker.h"
#include "host/mtl/MultiMtl.h"
#include "host/mtl/StdMat.h"
#include "host/filter/FilterKernel.h"
#include "host/scene/Camera.h"
#include "host/scene/DerivedObject.h"
#include "host/scene/Light.h"
#include "host/scene/Primitives.h"
#include "host/scene/TriObject.h"
#include "tests/host/file/TestClasses.h"

namespace {

namespace fs = std::filesystem;

// A scene that uses every kind of thing the file holds.
constexpr const char* kFullScene = R"({
  "orvoScene": 1,
  "maps": [
    {"name": "wood", "class": "Bitmap", "file": "/textures/wood.png", "filtering": "nearest",
     "uv": {"channel": 2, "offset": [0.25, 0.5], "tiling": [2, 3], "angle": 30,
            "wrap": [true, false], "mirror": [false, true]}},
    {"name": "board", "class": "Checker", "color1": [1, 0, 0], "color2": [0, 0, 1, 0.5],
     "soften": 0.2, "map2": "wood", "map2On": false, "gbufferId": 4},
    {"name": "sky", "class": "Checker"}
  ],
  "materials": [
    {"name": "paint", "class": "Standard", "diffuse": [0.1, 0.2, 0.3], "glossiness": 0.4,
     "specularLevel": 1.5, "opacity": 0.75, "ior": 1.33, "transparency": "additive",
     "twoSided": true, "gbufferId": 7,
     "maps": {"diffuse": {"map": "board", "amount": 0.6},
              "bump": {"map": "wood", "on": false},
              "reflection": {"amount": 0.1}}},
    {"id": "paint2", "name": "paint", "class": "Standard"},
    {"name": "both", "class": "Multi/Sub-Object",
     "slots": [{"material": "paint", "name": "first"}, {"material": "paint2", "on": false},
               {"material": null}]},
    {"name": "custom", "class": "TestPluginMtl",
     "params": {"Main": {
        "strength": {"keys": [{"frame": 0, "value": 2}, {"frame": 10, "value": 4}]},
        "count": 7, "on": false, "tint": [0.5, 0.25, 1], "label": "hello",
        "map": "sky", "other": "camera", "8": 5, "9": 2.5}},
     "data": "EAANAAAAc2VjcmV0AA=="}
  ],
  "nodes": [
    {"name": "parent", "position": [1, 2, 3], "rotation": [0, 0, 90], "scale": [2, 2, 2],
     "material": "both", "userProps": "Orvo_GI_Generate = false\nnote = x",
     "wireColor": [10, 20, 30], "gbufferId": 3, "castShadows": false, "hidden": true,
     "visibility": {"keys": [{"frame": 0, "value": 1}, {"frame": 5, "value": 0.5}]},
     "offset": {"position": [0, 0, 1], "rotation": [10, 0, 0], "scale": [1, 1, 0.5]},
     "object": {"type": "box", "length": 10, "width": 20, "height": 30, "segments": [2, 3, 4],
                "modifiers": [{"class": "TestModifier", "enabled": false,
                               "params": {"Modifier": {"amount": 0.125}}}]},
     "children": [
       {"name": "ball", "material": "custom",
        "position": {"keys": [{"frame": 0, "value": [0, 0, 0]}, {"frame": 24, "value": [0, 0, 48]}]},
        "object": {"type": "sphere", "radius": 5, "segments": 12, "smooth": false,
                   "generateUV": false}},
       {"name": "tri", "object": {"type": "mesh",
          "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]],
          "faces": [[0, 1, 2], [2, 1, 3]], "smoothing": [1, 2], "materialIds": [0, 1],
          "faceFlags": [7, 11],
          "maps": [{"channel": 1, "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
                    "faces": [[0, 1, 2], [2, 1, 0]]}]}}
     ]},
    {"name": "ground", "object": {"type": "plane", "length": 50, "width": 60, "segments": [5, 6]}},
    {"name": "post", "object": {"type": "cylinder", "radius": 2, "height": 9, "segments": [8, 2]}},
    {"name": "lamp", "position": [0, 0, 100], "target": "ground",
     "object": {"type": "light", "kind": "targetSpot", "color": [1, 0.5, 0.25], "intensity": 2,
                "hotspot": 20, "falloff": 30, "decay": "inverseSquare", "decayRadius": 5,
                "shadow": true, "nearAtten": {"use": true, "start": 1, "end": 2},
                "exclusion": {"nodes": ["post", "ground"], "include": true}}},
    {"name": "camera", "position": [0, -200, 50], "rotation": [90, 0, 0],
     "object": {"type": "camera", "fov": 60, "near": 2, "far": 900, "manualClip": true}}
  ],
  "render": {"camera": "camera", "width": 320, "height": 240, "frames": [2, 9],
             "background": [0.1, 0.1, 0.2], "ambient": [0.05, 0.05, 0.05],
             "globalLightLevel": [1, 1, 0.5], "environment": "sky",
             "renderer": {"class": "TestFileRenderer", "params": {"Settings": {"quality": 4}},
                          "refs": [{"index": 1, "object": {"class": "Cone", "superclass": "filter"}}]}}
})";

class SceneFileTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Parsing finds classes by name, so they must be
    // registered by then, and the "known:" lists in the expected error messages repeat what is
    // registered here.
    static void SetUpTestSuite() {
        RegisterBuiltinMtlClasses();
        RegisterTestClasses();
    }

    // For texts that have to load. An error is recorded as a failure but does not stop the test,
    // so the result may be null and a caller that uses it at once relies on the text being valid.
    // "/base" is the folder against which relative file names are resolved.
    static std::unique_ptr<SceneDocument> parse(const std::string& text) {
        SceneLoadResult r = SceneFile::parse(text, "scene.json", "/base");
        EXPECT_EQ(r.error, "");
        return std::move(r.doc);
    }

    // Gives the first match in list order, or null. Names need not be unique: the full scene has
    // two materials called "paint", and this finds the one without an id of its own.
    static Mtl* material(SceneDocument& doc, const std::string& name) {
        for (Mtl* m : doc.materials())
            if (m->GetName() == name)
                return m;
        return nullptr;
    }
};

// Saving a loaded scene and loading it again gives the same scene: the second save writes
// exactly the text of the first, and what the fixture set is still there.
TEST_F(SceneFileTest, SaveAndLoadRoundTripKeepsEverything) {
    std::unique_ptr<SceneDocument> first = parse(kFullScene);
    ASSERT_TRUE(first);
    char tmpl[] = "/tmp/orvo-scenefile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / "saved.json";
    ASSERT_EQ(SceneFile::save(*first, file), "");
    // From here on the checks look at the document read from the saved file, so they cover
    // parsing, saving and parsing again in one go.
    SceneLoadResult loaded = SceneFile::load(file);
    // Can go before the assertion because the load is complete, and so the folder is removed even
    // when the load failed.
    fs::remove_all(tmpl);
    ASSERT_EQ(loaded.error, "");
    SceneDocument& doc = *loaded.doc;
    // Equal texts show that the second trip lost nothing, but not what the first parse may have
    // dropped. The value checks that follow cover that.
    EXPECT_EQ(SceneFile::toText(doc), SceneFile::toText(*first));

    // Nodes, tracks and flags.
    INode* parent = doc.scene().FindNode("parent");
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->NumberOfChildren(), 2);
    EXPECT_EQ(parent->GetChildNode(0)->Name(), "ball");
    // The file gives rotations in degrees and the track holds radians: 90 becomes pi / 2.
    EXPECT_NEAR(parent->RotationTrack().Value(0).z, 3.14159265f / 2, 1e-6);
    // These times count 160 ticks to a frame. 160 * 5 / 2 = 400 is frame 2.5, halfway between 1 at
    // frame 0 and 0.5 at frame 5, which gives 0.75.
    EXPECT_NEAR(parent->GetVisibility(160 * 5 / 2), 0.75f, 1e-6);
    EXPECT_EQ(parent->UserPropBuffer(), "Orvo_GI_Generate = false\nnote = x");
    // Red sits in the lowest byte: [10, 20, 30] is 0x0A, 0x14, 0x1E, read from right to left.
    EXPECT_EQ(parent->GetWireColor(), 0x001E140Au);
    EXPECT_FALSE(parent->CastShadows());
    EXPECT_TRUE(parent->IsHidden());
    EXPECT_EQ(parent->GetObjOffsetScale().z, 0.5f);
    INode* ball = doc.scene().FindNode("ball");
    // Frame 12 is halfway between the keys at 0 and 24, so z is half of 48.
    EXPECT_EQ(ball->PositionTrack().Value(12 * 160).z, 24.0f);

    // Objects.
    auto* derived = dynamic_cast<IDerivedObject*>(parent->GetObjectRef());
    // With modifiers in the file, the node refers to a derived object that holds the modifiers
    // and, one level down, the box. Casting the node's reference straight to BoxObject would give
    // null.
    ASSERT_TRUE(derived);
    ASSERT_EQ(derived->NumModifiers(), 1);
    // A disabled modifier is kept with its parameters rather than left out of the file.
    EXPECT_FALSE(derived->GetModifier(0)->IsEnabled());
    EXPECT_EQ(static_cast<TestModifier*>(derived->GetModifier(0))->block->GetFloat(kAmount),
              0.125f);
    auto* box = dynamic_cast<BoxObject*>(derived->GetObjRef());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->width, 20.0f);
    // The segments [2, 3, 4] follow length, width and height, so the height gets 4.
    EXPECT_EQ(box->hsegs, 4);
    auto* tri = dynamic_cast<TriObject*>(doc.scene().FindNode("tri")->GetObjectRef());
    ASSERT_TRUE(tri);
    ASSERT_EQ(tri->mesh.getNumFaces(), 2);
    EXPECT_EQ(tri->mesh.faces[1].getMatID(), 1);
    EXPECT_EQ(tri->mesh.faces[1].getSmGroup(), 2u);
    EXPECT_TRUE(tri->mesh.faces[1].Hidden());
    // Map faces index the channel's own three vertices, not the four of the mesh. The second map
    // face is [2, 1, 0], so its first corner is 2.
    EXPECT_EQ(tri->mesh.mapFaces(1)[1].t[0], 2u);
    auto* light = dynamic_cast<GenLight*>(doc.scene().FindNode("lamp")->GetObjectRef());
    ASSERT_TRUE(light);
    EXPECT_EQ(light->Kind(), TSPOT_LIGHT);
    EXPECT_EQ(light->GetHotspot(0), 20.0f);
    EXPECT_EQ(light->GetDecayType(), DECAY_INVSQ);
    ASSERT_EQ(light->GetExclusionList().Count(), 2);
    // The list keeps the order of the file, "post" and then "ground", and holds the nodes
    // themselves.
    EXPECT_EQ(light->GetExclusionList()[1], doc.scene().FindNode("ground"));
    EXPECT_TRUE(light->GetExclusionList().TestFlag(NT_INCLUDE));
    // The target is an ordinary node found by name, the same one the exclusion list names.
    EXPECT_EQ(doc.scene().FindNode("lamp")->GetTarget(), doc.scene().FindNode("ground"));
    auto* cam = dynamic_cast<GenCamera*>(doc.scene().FindNode("camera")->GetObjectRef());
    ASSERT_TRUE(cam);
    // The field of view is in degrees in the file too: 60 becomes pi / 3.
    EXPECT_NEAR(cam->GetFOV(0), 3.14159265f / 3, 1e-6);
    EXPECT_EQ(cam->GetClipDist(0, CAM_YON_CLIP), 900.0f);

    // Materials and maps, shared by name.
    ASSERT_EQ(doc.materials().size(), 4u);
    // The casts to fixed classes in this part depend on the order and the class names in
    // kFullScene; reordering its materials means changing the indices here.
    auto* paint = static_cast<StdMat*>(doc.materials()[0]);
    EXPECT_EQ(paint->GetTransparencyType(), TRANSP_ADDITIVE);
    EXPECT_EQ(paint->GetTexmapAmt(ID_DI, 0), 0.6f);
    // "on": false switches the slot off; it is separate from the map and the amount, which have
    // keys of their own.
    EXPECT_FALSE(paint->MapEnabled(ID_BU));
    EXPECT_EQ(paint->GetGBufID(), 7);
    auto* multi = static_cast<MultiMtl*>(material(doc, "both"));
    EXPECT_EQ(multi->GetSubMtl(0), paint);
    // Both materials are called "paint", so the second carries the id "paint2" and slots refer to
    // it by that. Its name stays "paint" after the save, which shows that id and name are stored
    // apart.
    EXPECT_EQ(multi->GetSubMtl(1), doc.materials()[1]);
    EXPECT_EQ(doc.materials()[1]->GetName(), "paint");
    EXPECT_FALSE(multi->SubMtlEnabled(1));
    EXPECT_EQ(parent->GetMtl(), multi);
    auto* board = static_cast<Checker*>(paint->GetSubTexmap(ID_DI));
    // Index 1 is "color2". It has four numbers in the file, the last being alpha; "color1" has
    // three.
    EXPECT_EQ(board->GetColor(1).a, 0.5f);
    auto* wood = static_cast<BitmapTex*>(board->GetSubTexmap(1));
    EXPECT_EQ(wood->GetMapName(), "/textures/wood.png");
    EXPECT_EQ(wood->GetFilterType(), FILTER_NADA);
    // Wrap is [true, false] and mirror [false, true], each as U then V, so the flags combine to
    // wrapping in U and mirroring in V.
    EXPECT_EQ(wood->GetTheUVGen()->GetTextureTiling(), U_WRAP | V_MIRROR);
    // 30 degrees is pi / 6.
    EXPECT_NEAR(wood->GetTheUVGen()->GetWAng(), 3.14159265f / 6, 1e-6);

    // A plug-in material: parameters by name and id, keys, references and its own chunk.
    auto* custom = static_cast<TestPluginMtl*>(material(doc, "custom"));
    ASSERT_TRUE(custom);
    // The "data" text is base64 for bytes only the plug-in understands. They pass through its own
    // loading and saving, and this is what it made of them.
    EXPECT_EQ(custom->payload, "secret");
    IParamBlock2* pb = custom->block;
    EXPECT_EQ(pb->NumKeys(kStrength), 2);
    // Frame 5 lies halfway between the key 2 at frame 0 and the key 4 at frame 10.
    EXPECT_EQ(pb->GetFloat(kStrength, 5 * 160), 3.0f);
    EXPECT_EQ(pb->GetInt(kCount), 7);
    EXPECT_EQ(pb->GetInt(kOn), 0);
    EXPECT_EQ(pb->GetColor(kTint).g, 0.25f);
    EXPECT_EQ(pb->GetStr(kLabel), "hello");
    // "sky" is listed once under the maps, so the parameter and the environment must share one
    // object instead of holding two equal copies.
    EXPECT_EQ(pb->GetTexmap(kMap), doc.environmentMap());
    // The materials stand before the nodes in the file, so the camera does not exist yet when the
    // name is read; the reference has to be filled in later.
    EXPECT_EQ(pb->GetINode(kOther), doc.scene().FindNode("camera"));
    // The two parameters called "dup" can be told apart only by id, so the file uses the keys "8"
    // and "9" for them.
    EXPECT_EQ(pb->GetInt(kDupInt), 5);
    EXPECT_EQ(pb->GetFloat(kDupFloat), 2.5f);

    // Render settings and the renderer with its parameters and filter kernel.
    EXPECT_EQ(doc.render().camera, "camera");
    EXPECT_EQ(doc.render().frameStart, 2);
    EXPECT_EQ(doc.render().frameEnd, 9);
    EXPECT_EQ(doc.render().globalLightLevel.b, 0.5f);
    auto* renderer = dynamic_cast<TestFileRenderer*>(doc.renderer());
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->block->GetInt(kQuality), 4);
    // The filter is not a parameter. It reaches the renderer through the "refs" list, which gives
    // a reference index and the object to put there.
    ASSERT_TRUE(renderer->filter);
    std::string filterName;
    renderer->filter->GetClassName(filterName);
    EXPECT_EQ(filterName, "Cone");
    // The settings hold the camera only as a name; findCamera turns it into the node.
    EXPECT_EQ(doc.findCamera(), doc.scene().FindNode("camera"));
}

TEST_F(SceneFileTest, SavesTheShortestNumbersThatReadBackExactly) {
    std::unique_ptr<SceneDocument> doc = parse(R"({"orvoScene": 1, "nodes": [
        {"name": "n", "position": [0.1, 1e-7, 3.4028234e38]}]})");
    const std::string text = SceneFile::toText(*doc);
    // 0.1 has no exact float. Widened to a double it would print as 0.10000000149..., whereas the
    // text must use the shortest digits that give the same float again.
    EXPECT_THAT(text, ::testing::HasSubstr("0.1,\n"));
    std::unique_ptr<SceneDocument> again = parse(text);
    // Compared exactly and not with a tolerance, since one lost digit in the tiny or the
    // near-maximum value is what this has to catch.
    EXPECT_EQ(again->scene().FindNode("n")->PositionTrack().Value(0),
              doc->scene().FindNode("n")->PositionTrack().Value(0));
}

TEST_F(SceneFileTest, NamedSelectionSetsRoundTrip) {
    std::unique_ptr<SceneDocument> doc = parse(R"({"orvoScene": 1, "nodes": [
        {"name": "a"}, {"name": "b", "children": [{"name": "c"}]}],
        "selectionSets": [{"name": "pair", "nodes": ["c", "a"]}, {"name": "empty", "nodes": []}]})");
    const auto& sets = doc->scene().NamedSelSets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].name, "pair");
    // The members keep the order of the file, c before a, and are found at any depth: c is a child
    // of b.
    EXPECT_EQ(sets[0].nodes, (std::vector<INode*>{doc->scene().FindNode("c"), doc->scene().FindNode("a")}));
    // A set without nodes is kept, not dropped.
    EXPECT_TRUE(sets[1].nodes.empty());
    std::unique_ptr<SceneDocument> again = parse(SceneFile::toText(*doc));
    EXPECT_EQ(SceneFile::toText(*again), SceneFile::toText(*doc));
    // A deleted node leaves its sets.
    doc->scene().DeleteNode(doc->scene().FindNode("a"));
    EXPECT_EQ(doc->scene().NamedSelSets()[0].nodes, std::vector<INode*>{doc->scene().FindNode("c")});
}

TEST_F(SceneFileTest, RefusesToSaveWhatItCouldNotLoadBack) {
    // Loading accepts the two equal names, as parse() finds no error. Saving has to refuse them
    // because targets, exclusions and instances refer to nodes by name and could not tell them
    // apart.
    std::unique_ptr<SceneDocument> doc = parse(R"({"orvoScene": 1, "nodes": [
        {"name": "twin"}, {"name": "twin"}]})");
    EXPECT_EQ(SceneFile::save(*doc, "/tmp/never-written.json"),
              "/tmp/never-written.json: not saved: several nodes are called \"twin\"; node "
              "names must be unique");
    // The names are checked before the file is created, so a refused save leaves nothing at the
    // path.
    EXPECT_FALSE(fs::exists("/tmp/never-written.json"));
}

// Each malformed file is refused with a message naming the file, the place in it and what
// was expected there.
TEST_F(SceneFileTest, RefusesMalformedFilesWithClearMessages) {
    // `message` is the complete error text and is compared exactly, so a change of wording in the
    // loader has to be repeated in the table.
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    // The path in each message counts list entries from 0: /nodes/1/name is the name of the second
    // node. Limits can depend on the text itself, so three vertices give face indices in 0 .. 2
    // and one face asks for a list of one entry. Numbers fail in two ways: 1e300 fits a double but
    // not a float and is "not finite", while 1e400 already overflows in the JSON parser, yet still
    // gets the path of its place.
    const Case cases[] = {
        {"not json", R"({"orvoScene": 1,)",
         "scene.json: not valid JSON: parse error at line 1, column 17: syntax error while "
         "parsing object key - unexpected end of input; expected string literal"},
        {"not an object", "[]", "scene.json: /: expected an object, found an array"},
        {"key twice", R"({"orvoScene": 1, "nodes": [{"name": "a"}, {"name": "b", "name": "c"}]})",
         "scene.json: /nodes/1/name: expected each key once in an object (\"name\" appears twice)"},
        {"no version", "{}", "scene.json: /orvoScene: expected a value (the key is required)"},
        {"other version", R"({"orvoScene": 2})",
         "scene.json: /orvoScene: expected format version 1"},
        {"unknown key", R"({"orvoScene": 1, "node": []})",
         "scene.json: /node: expected one of the keys orvoScene, maps, materials, nodes, render, "
         "selectionSets (unknown key \"node\")"},
        {"selection set of an unknown node",
         R"({"orvoScene": 1, "nodes": [{"name": "a"}], "selectionSets": [{"name": "s", "nodes": ["b"]}]})",
         "scene.json: /selectionSets/0/nodes/0: expected the name of a node of the scene (no node is called \"b\")"},
        {"nodes not a list", R"({"orvoScene": 1, "nodes": {}})",
         "scene.json: /nodes: expected an array, found an object"},
        {"node without name", R"({"orvoScene": 1, "nodes": [{}]})",
         "scene.json: /nodes/0/name: expected a value (the key is required)"},
        {"short vector", R"({"orvoScene": 1, "nodes": [{"name": "a", "position": [1, 2]}]})",
         "scene.json: /nodes/0/position: expected an array of 3 numbers, found an array"},
        {"text in vector", R"({"orvoScene": 1, "nodes": [{"name": "a", "scale": [1, "2", 3]}]})",
         "scene.json: /nodes/0/scale/1: expected a number, found a string"},
        {"huge number", R"({"orvoScene": 1, "nodes": [{"name": "a", "position": [1e300, 0, 0]}]})",
         "scene.json: /nodes/0/position/0: expected a finite number"},
        {"number beyond a double", R"({"orvoScene": 1, "render": {"width": 1e400}})",
         "scene.json: /render/width: expected a number within the range of a double (number "
         "overflow parsing '1e400')"},
        {"number beyond a double in a list",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "position": [0, -1e999, 0]}]})",
         "scene.json: /nodes/0/position/1: expected a number within the range of a double "
         "(number overflow parsing '-1e999')"},
        {"empty keys", R"({"orvoScene": 1, "nodes": [{"name": "a", "position": {"keys": []}}]})",
         "scene.json: /nodes/0/position/keys: expected at least one key"},
        {"key without frame",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "visibility": {"keys": [{"value": 1}]}}]})",
         "scene.json: /nodes/0/visibility/keys/0/frame: expected a value (the key is required)"},
        {"visibility above 1", R"({"orvoScene": 1, "nodes": [{"name": "a", "visibility": 2}]})",
         "scene.json: /nodes/0/visibility: expected a number in 0 .. 1"},
        {"unknown object type",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "object": {"type": "teapot"}}]})",
         "scene.json: /nodes/0/object/type: expected one of \"mesh\", \"obj\", \"box\", "
         "\"sphere\", \"plane\", \"cylinder\", \"camera\", \"light\", \"plugin\" (not \"teapot\")"},
        {"face index out of range",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "object": {"type": "mesh",
             "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0, 1, 3]]}}]})",
         "scene.json: /nodes/0/object/faces/0/2: expected an integer in 0 .. 2"},
        {"per-face list too short",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "object": {"type": "mesh",
             "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0, 1, 2]], "smoothing": []}}]})",
         "scene.json: /nodes/0/object/smoothing: expected an array with one entry per face (1), "
         "found an array"},
        {"unknown material", R"({"orvoScene": 1, "nodes": [{"name": "a", "material": "gold"}]})",
         "scene.json: /nodes/0/material: expected the name of a material listed under "
         "/materials (no material is called \"gold\")"},
        {"material used twice",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "Standard"},
             {"name": "m", "class": "Standard"}]})",
         "scene.json: /materials/1/name: expected a name no other material carries (\"m\" is "
         "used twice)"},
        {"map used twice",
         R"({"orvoScene": 1, "maps": [{"name": "c", "class": "Checker"},
             {"name": "c", "class": "Checker"}]})",
         "scene.json: /maps/1/name: expected a name no other map carries (\"c\" is used "
         "twice)"},
        {"unknown class", R"({"orvoScene": 1, "materials": [{"name": "m", "class": "Gold"}]})",
         "scene.json: /materials/0/class: expected the name of a loaded material class "
         "(\"Gold\" is not one; known: \"Standard\", \"Multi/Sub-Object\", \"TestPluginMtl\")"},
        {"opacity out of range",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "Standard", "opacity": 1.5}]})",
         "scene.json: /materials/0/opacity: expected a number in 0 .. 1"},
        {"bad slot name",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "Standard",
             "maps": {"difuse": {}}}]})",
         "scene.json: /materials/0/maps/difuse: expected one of the keys ambient, diffuse, "
         "specular, glossiness, specularLevel, selfIllum, opacity, filter, bump, reflection, "
         "refraction, displacement (unknown key \"difuse\")"},
        {"unknown block",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "TestPluginMtl",
             "params": {"Mian": {}}}]})",
         "scene.json: /materials/0/params/Mian: expected the name of one of the object's "
         "parameter blocks (\"Main\")"},
        {"ambiguous parameter name",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "TestPluginMtl",
             "params": {"Main": {"dup": 1}}}]})",
         "scene.json: /materials/0/params/Main/dup: expected the name or id of a parameter of "
         "block \"Main\" (a name several parameters carry needs the id)"},
        {"parameter out of range",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "TestPluginMtl",
             "params": {"Main": {"count": 11}}}]})",
         "scene.json: /materials/0/params/Main/count: expected an integer in 0 .. 10"},
        {"keys on a plain parameter",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "TestPluginMtl",
             "params": {"Main": {"count": {"keys": []}}}}]})",
         "scene.json: /materials/0/params/Main/count: expected a plain int (\"count\" is not "
         "animatable), found an object"},
        {"bad base64",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "TestPluginMtl", "data": "abc"}]})",
         "scene.json: /materials/0/data: expected base64 text"},
        {"data the object refuses",
         R"({"orvoScene": 1, "materials": [{"name": "m", "class": "TestPluginMtl",
             "data": "EAAIAAAAbm8="}]})",
         "scene.json: /materials/0/data: expected data the object can load (it refused these "
         "bytes)"},
        {"hotspot beyond falloff",
         R"({"orvoScene": 1, "nodes": [{"name": "l", "object": {"type": "light", "kind": "freeSpot",
             "hotspot": 50, "falloff": 40}}]})",
         "scene.json: /nodes/0/object/hotspot: expected a hotspot no larger than the falloff"},
        {"exclusion of a missing node",
         R"({"orvoScene": 1, "nodes": [{"name": "l", "object": {"type": "light",
             "exclusion": {"nodes": ["ghost"]}}}]})",
         "scene.json: /nodes/0/object/exclusion/nodes/0: expected the name of a node of the "
         "scene (no node is called \"ghost\")"},
        {"target that is a child",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "target": "b", "children": [{"name": "b"}]}]})",
         "scene.json: /nodes/0/target: expected a node other than this node and its children"},
        {"render camera that is no camera",
         R"({"orvoScene": 1, "nodes": [{"name": "box", "object": {"type": "box"}}],
             "render": {"camera": "box"}})",
         "scene.json: /render/camera: expected the name of a camera node (\"box\" is no camera)"},
        {"frames backwards", R"({"orvoScene": 1, "render": {"frames": [5, 2]}})",
         "scene.json: /render/frames/1: expected a last frame no earlier than the first"},
        {"size zero", R"({"orvoScene": 1, "render": {"width": 0}})",
         "scene.json: /render/width: expected an integer in 1 .. 65536"},
        {"renderer of another kind",
         R"({"orvoScene": 1, "render": {"renderer": {"class": "Standard"}}})",
         "scene.json: /render/renderer/class: expected the name of a loaded renderer class "
         "(\"Standard\" is not one; known: \"TestFileRenderer\")"},
        {"instance of an unknown node",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "object": {"type": "instance", "of": "b"}}]})",
         "scene.json: /nodes/0/object/of: expected the name of an earlier node (no node is "
         "called \"b\")"},
        {"instance of a later node",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "object": {"type": "instance", "of": "b"}},
             {"name": "b", "object": {"type": "box"}}]})",
         "scene.json: /nodes/0/object/of: expected the name of an earlier node (\"b\" comes "
         "later in the file)"},
        {"instance of itself",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "object": {"type": "instance", "of": "a"}}]})",
         "scene.json: /nodes/0/object/of: expected the name of an earlier node (a node cannot be "
         "an instance of itself)"},
        {"instance of a node without object",
         R"({"orvoScene": 1, "nodes": [{"name": "a"}, {"name": "b", "object": {"type": "instance", "of": "a"}}]})",
         "scene.json: /nodes/1/object/of: expected the name of a node that has an object (\"a\" "
         "has none)"},
        {"missing obj file",
         R"({"orvoScene": 1, "nodes": [{"name": "a", "object": {"type": "obj", "file": "no.obj"}}]})",
         "scene.json: /nodes/0/object/file: expected a readable OBJ file (/base/no.obj: cannot "
         "be read: No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder shows up in the case of the missing OBJ file, where "no.obj" is looked for as
        // /base/no.obj.
        SceneLoadResult r = SceneFile::parse(c.text, "scene.json", "/base");
        // A refused text gives no document at all, not one that is filled up to the error.
        EXPECT_FALSE(r.doc);
        EXPECT_EQ(r.error, c.message);
    }
}

TEST_F(SceneFileTest, ReadsObjMeshesWithTheirMaterials) {
    char tmpl[] = "/tmp/orvo-objscene-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // The face has four corners, so two triangles are expected. The material comes only from the
    // library, as the scene text names none.
    std::ofstream(dir / "quad.obj") << "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                       "usemtl red\nf 1 2 3 4\n";
    std::ofstream(dir / "quad.mtl") << "newmtl red\nKd 1 0 0\n";
    std::ofstream(dir / "scene.json")
        << R"({"orvoScene": 1, "nodes": [{"name": "q", "object": {"type": "obj", "file": "quad.obj"}}]})";
    // Loading from a file makes its folder the base, so "quad.obj" is found next to scene.json.
    SceneLoadResult r = SceneFile::load(dir / "scene.json");
    ASSERT_EQ(r.error, "");
    INode* q = r.doc->scene().FindNode("q");
    auto* tri = dynamic_cast<TriObject*>(q->GetObjectRef());
    ASSERT_TRUE(tri);
    EXPECT_EQ(tri->mesh.getNumFaces(), 2);
    ASSERT_TRUE(q->GetMtl());
    EXPECT_EQ(q->GetMtl()->GetName(), "red");
    EXPECT_EQ(q->GetMtl()->GetDiffuse(), Color(1, 0, 0));
    // The imported material joins the document's list; the save needs that, because a node names
    // its material by an entry of the list.
    ASSERT_EQ(r.doc->materials().size(), 1u);

    // Saved inline, the mesh and its material load back the same.
    const std::string text = SceneFile::toText(*r.doc);
    // Removed before the second parse on purpose: if the saved text still pointed to quad.obj, the
    // parse would now fail.
    fs::remove_all(dir);
    SceneLoadResult again = SceneFile::parse(text, "saved.json", "/");
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(SceneFile::toText(*again.doc), text);
}

// An "instance" object gives the node the earlier node's object reference, modifiers
// included; saving writes the sharing back the same way, and it loads again as it was.
TEST_F(SceneFileTest, InstancesShareTheObjectAndSaveAsInstances) {
    // The instances form a chain, c of b of a, and b sits one level deeper in the tree. Each names
    // an earlier node, which the format requires.
    std::unique_ptr<SceneDocument> doc = parse(R"({"orvoScene": 1, "nodes": [
        {"name": "a", "object": {"type": "box", "length": 2, "modifiers": []}},
        {"name": "group", "children": [
            {"name": "b", "object": {"type": "instance", "of": "a"}, "position": [3, 0, 0]}]},
        {"name": "c", "object": {"type": "instance", "of": "b"}}]})");
    INode* a = doc->scene().FindNode("a");
    INode* b = doc->scene().FindNode("b");
    INode* c = doc->scene().FindNode("c");
    ASSERT_TRUE(a->GetObjectRef());
    // Pointer equality is the point here: an equal copy of the box would pass a comparison of
    // values but would not follow later changes to the original.
    EXPECT_EQ(b->GetObjectRef(), a->GetObjectRef());
    EXPECT_EQ(c->GetObjectRef(), a->GetObjectRef());
    const std::string text = SceneFile::toText(*doc);
    // The sharing is written as a reference to "a", the first node that holds the object, instead
    // of repeating the box.
    EXPECT_NE(text.find(R"("of": "a")"), std::string::npos);
    std::unique_ptr<SceneDocument> again = parse(text);
    EXPECT_EQ(again->scene().FindNode("c")->GetObjectRef(),
              again->scene().FindNode("a")->GetObjectRef());
    // Equal texts also show that no instance turned into a box of its own on the way.
    EXPECT_EQ(SceneFile::toText(*again), text);
    // Deleting the first node leaves the others their object.
    doc->scene().DeleteNode(a);
    // The object lives on through the references of b and c. The pointer `a` must not be used
    // after the deletion.
    EXPECT_EQ(b->GetObjectRef(), c->GetObjectRef());
    // With a gone, b is the first holder, so the box is written there and c becomes an instance of
    // b.
    EXPECT_NE(SceneFile::toText(*doc).find(R"("of": "b")"), std::string::npos);
}

TEST_F(SceneFileTest, TheExampleScenesLoad) {
    // ORVO_EXAMPLES is a macro that has to come from the build and gives the folder of the example
    // scenes.
    const fs::path examples = ORVO_EXAMPLES;
    for (const char* file : {"cornell-box.json", "textured/textured.json"}) {
        SCOPED_TRACE(file);
        SceneLoadResult r = SceneFile::load(examples / file);
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(r.doc->findCamera());
    }
    // Loaded again because the result in the loop is gone after each turn. `textured` has to
    // outlive the raw pointers taken from it below.
    SceneLoadResult textured = SceneFile::load(examples / "textured/textured.json");
    Mtl* crate = textured.doc->scene().FindNode("crate")->GetMtl();
    ASSERT_TRUE(crate);
    // The cast gives null both for an empty diffuse slot and for a map of another class, so the
    // assertion covers either.
    auto* tiles = dynamic_cast<BitmapTex*>(crate->GetSubTexmap(ID_DI));
    ASSERT_TRUE(tiles);
    // Loading a scene only records image names, as the full scene with its absent
    // /textures/wood.png shows. This call opens the image itself and so tests that the path
    // resolves to a readable file; on failure the map's own error is printed.
    EXPECT_EQ(tiles->LoadMapFiles(0), 1) << tiles->GetLoadError();
}

} // namespace
