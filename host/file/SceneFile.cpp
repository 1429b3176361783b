/*
 * Turns JSON text into a SceneDocument and a document back into text. load() reads a file for
 * parse(), which refuses repeated keys and lets a Reader build maps, materials, nodes, render
 * settings and selection sets in that order; references to nodes are queued and resolved last.
 * save() goes the other way: a Writer gathers the materials and maps in use, gives each a unique
 * key, then writes the scene with those keys. Both halves share the name tables, so a change there
 * affects both directions. Failures travel inside as LoadError or SaveError and come out as
 * messages.
 */
#include "host/file/SceneFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host/core/ChunkIO.h"
#include "host/core/ClassDirectory.h"
#include "host/core/ParamBlock2.h"
#include "host/file/Base64.h"
#include "host/file/ObjImport.h"
#include "host/file/ParamAccess.h"
#include "host/mtl/BitmapTex.h"
#include "host/mtl/BuiltinMtls.h"
#include "host/mtl/Checker.h"
#include "host/mtl/MultiMtl.h"
#include "host/mtl/StdMat.h"
#include "host/filter/FilterKernels.h"
#include "host/render/Renderer.h"
#include "host/scene/Camera.h"
#include "host/scene/DerivedObject.h"
#include "host/scene/Light.h"
#include "host/scene/ParticleObject.h"
#include "host/scene/Primitives.h"
#include "host/scene/ShadowType.h"
#include "host/scene/TriObject.h"
#include "platform/SafeFile.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Node rotations, camera fields of view and UV angles are degrees in the file and radians in the
// objects, converted through this value: 90 becomes about 1.5708. Angles in parameter blocks are
// the exception, they are stored just as the block holds them.
constexpr double kPi = 3.14159265358979323846;
// Stands for "no limit" in the bounds of number() and flt(). With one bound given, the message
// prints the other as it is, as in "a number in 0 .. inf".
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2 to the power 24, so 16777216 children for a single node.
constexpr size_t kMaxChildren = size_t(1) << 24;

// ---- shared tables ----------------------------------------------------------------------

struct SuperClassName {
    SClass_ID id;
    const char* name;
};
// Used in both directions: superClassName() goes from id to name when writing, fillPlugin() from
// name to id when reading. A kind of object without an entry cannot be written as a nested
// reference, Writer::plugin() refuses it.
constexpr SuperClassName kSuperClasses[] = {
    {GEOMOBJECT_CLASS_ID, "geometry"},  {CAMERA_CLASS_ID, "camera"},
    {LIGHT_CLASS_ID, "light"},          {SHAPE_CLASS_ID, "shape"},
    {HELPER_CLASS_ID, "helper"},        {OSM_CLASS_ID, "modifier"},
    {WSM_CLASS_ID, "worldModifier"},    {MATERIAL_CLASS_ID, "material"},
    {TEXMAP_CLASS_ID, "map"},           {RENDERER_CLASS_ID, "renderer"},
    {FILTER_KERNEL_CLASS_ID, "filter"}, {SHADOW_TYPE_CLASS_ID, "shadow"},
};

// Answers null for an id outside the table. Writer::plugin() tests for that, but createPlugin()
// puts the answer straight into a message, so createPlugin() must be called with ids the table
// lists.
const char* superClassName(SClass_ID id) {
    for (const auto& s : kSuperClasses)
        if (s.id == id)
            return s.name;
    return nullptr;
}

// Indexed by the slot number of StdMat, so the order of the names is what ties them to slots.
// fillMtl() repeats the names in its list of accepted keys: a name changed here alone would be
// refused on loading, and one changed there alone would be accepted but not looked up.
constexpr const char* kStdSlots[STD_NUM_MAPS] = {
    "ambient", "diffuse", "specular", "glossiness", "specularLevel", "selfIllum",
    "opacity", "filter",  "bump",     "reflection", "refraction",    "displacement"};

// One entry of a two-way table: nameOf() goes from kind to name when writing, kindName() from name
// to kind when reading.
struct KindName {
    int kind;
    const char* name;
};
constexpr KindName kLightKinds[] = {{OMNI_LIGHT, "omni"},
                                    {TSPOT_LIGHT, "targetSpot"},
                                    {DIR_LIGHT, "directional"},
                                    {FSPOT_LIGHT, "freeSpot"},
                                    {TDIR_LIGHT, "targetDirectional"}};
constexpr KindName kDecays[] = {
    {DECAY_NONE, "none"}, {DECAY_INV, "inverse"}, {DECAY_INVSQ, "inverseSquare"}};
constexpr KindName kTransparency[] = {
    {TRANSP_FILTER, "filter"}, {TRANSP_SUBTRACTIVE, "subtractive"}, {TRANSP_ADDITIVE, "additive"}};
constexpr KindName kSpotShapes[] = {{CIRCLE_LIGHT, "circle"}, {RECT_LIGHT, "rectangle"}};
constexpr KindName kFiltering[] = {{FILTER_PYR, "pyramidal"}, {FILTER_NADA, "nearest"}};

// A kind the table does not list comes out under the first entry's name, so the first entry is
// also the fallback. An unlisted light kind, for instance, would be written as "omni".
template <size_t N> const char* nameOf(const KindName (&table)[N], int kind) {
    for (const auto& k : table)
        if (k.kind == kind)
            return k.name;
    return table[0].name;
}

// Numbers are written as the shortest text that reads back as the same float.
json num(float f) {
    char buf[64];
    // JSON numbers are doubles here, so the float goes through its shortest decimal text. Widened
    // directly, 0.1f would be written as 0.10000000149011612; read back from the text "0.1" it is
    // written as 0.1, and loading narrows that to the same float.
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}
json vec(const Point3& p) {
    return json::array({num(p.x), num(p.y), num(p.z)});
}
json col(const Color& c) {
    return json::array({num(c.r), num(c.g), num(c.b)});
}
json acol(const AColor& c) {
    return json::array({num(c.r), num(c.g), num(c.b), num(c.a)});
}
// Fractions of a frame are kept. If a frame had 160 ticks, tick 400 would be written as 2.5, and
// Reader::time() would multiply and round to get 400 again.
json frameOf(TimeValue t) {
    return double(t) / double(GetTicksPerFrame());
}

// The shortest text of a double, as in "0", "9.99" or "1e+06".
std::string numberText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Signed, unsigned and floating-point numbers are separate types in the JSON library; they share
// the default case.
std::string describeKind(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "true or false";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "a number";
    }
}

// Carries a finished message from any depth of the reading code up to SceneFile::parse(), which
// puts it into the result.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns the host's animation switch on, so that sets make keys, and back to what it was.
class AnimateGuard {
public:
    // The earlier state is noted first, so a guard made while animation is already on leaves it
    // on. Because the destructor does the restoring, a bad key that throws halfway through a list
    // does not leave the switch turned on.
    AnimateGuard() : was_(Animating()) { AnimateOn(); }
    ~AnimateGuard() {
        if (!was_)
            AnimateOff();
    }
    AnimateGuard(const AnimateGuard&) = delete;
    AnimateGuard& operator=(const AnimateGuard&) = delete;

private:
    bool was_;
};

// ---- reading ------------------------------------------------------------------------------

class Reader {
public:
    // `name` only opens the error messages. `base` is the folder that relative file names in the
    // scene start from.
    Reader(std::string name, fs::path base) : name_(std::move(name)), base_(std::move(base)) {}

    // Answers the finished document or throws. A Reader is good for one document: its name tables
    // and queues are not cleared between calls.
    std::unique_ptr<SceneDocument> read(const json& root);

private:
    std::unique_ptr<SceneDocument> readDocument(const json& root);
    // Builds the one message format of the reader and throws it. `ptr` is the path to the value
    // from the root, with "/" standing for the root itself, and `found` adds the kind of value met
    // there. A name that is null gives "scene.json: /nodes/0/name: expected a string, found null".
    // Being noreturn, it lets the checking functions end on a call to it without a return value.
    [[noreturn]] void fail(const std::string& ptr, const std::string& expected,
                           const json* found = nullptr) const {
        std::string msg = name_ + ": " + (ptr.empty() ? "/" : ptr) + ": expected " + expected;
        if (found)
            msg += ", found " + describeKind(*found);
        throw LoadError(msg);
    }

    // Refuses a value that is no object and any key outside `allowed`. A misspelt optional key
    // would otherwise go unnoticed, since opt() treats a key it cannot find as a wish for the
    // default. A newly supported key therefore has to be added to the list as well as read.
    void object(const json& o, const std::string& ptr,
                std::initializer_list<const char*> allowed) const {
        if (!o.is_object())
            fail(ptr, "an object", &o);
        for (const auto& item : o.items()) {
            const std::string& key = item.key();
            if (std::none_of(allowed.begin(), allowed.end(),
                             [&](const char* a) { return key == a; })) {
                std::string list;
                for (const char* a : allowed)
                    list += std::string(list.empty() ? "" : ", ") + a;
                fail(ptr + "/" + key, "one of the keys " + list + " (unknown key \"" + key + "\")");
            }
        }
    }
    // Null means the key is absent, and the object then keeps its own default. A key that is
    // present with the JSON value null is still returned, and the caller decides what it means: no
    // map for mapNamed(), no object for readNode().
    static const json* opt(const json& o, const char* key) {
        auto it = o.find(key);
        return it == o.end() ? nullptr : &*it;
    }
    const json& need(const json& o, const char* key, const std::string& ptr) const {
        if (const json* v = opt(o, key))
            return *v;
        fail(ptr + "/" + key, "a value (the key is required)");
    }

    // Bounds are inclusive, and whole numbers pass as well as fractions. The value is checked as a
    // double before any narrowing, so callers that convert units, as from degrees, do so at full
    // precision.
    double number(const json& v, const std::string& ptr, double lo = -kInf,
                  double hi = kInf) const {
        if (!v.is_number())
            fail(ptr, "a number", &v);
        const double d = v.get<double>();
        // The float the value becomes must be finite; the largest float is written as
        // "3.4028235e+38", a little above it, which still rounds to it.
        if (!std::isfinite(d) || d < lo || d > hi || !std::isfinite(float(d)))
            fail(ptr, lo == -kInf && hi == kInf
                          ? std::string("a finite number")
                          : "a number in " + numberText(lo) + " .. " + numberText(hi));
        return d;
    }
    float flt(const json& v, const std::string& ptr, double lo = -kInf, double hi = kInf) const {
        return float(number(v, ptr, lo, hi));
    }
    // Accepts only numbers the parser stored as integers, so 2.0 is refused where 2 is expected.
    // Bounds are inclusive.
    long long integer(const json& v, const std::string& ptr, long long lo, long long hi) const {
        if (!v.is_number_integer())
            fail(ptr, "an integer", &v);
        // Values above the signed 64-bit maximum are caught before the conversion, which would
        // wrap them: 18446744073709551615 would turn into -1 and could pass a range that includes
        // negative numbers.
        const bool huge =
            v.is_number_unsigned() && v.get<unsigned long long>() > (unsigned long long)INT64_MAX;
        const long long i = huge ? 0 : v.get<long long>();
        if (huge || i < lo || i > hi)
            fail(ptr, "an integer in " + std::to_string(lo) + " .. " + std::to_string(hi));
        return i;
    }
    bool boolean(const json& v, const std::string& ptr) const {
        if (!v.is_boolean())
            fail(ptr, "true or false", &v);
        return v.get<bool>();
    }
    std::string string(const json& v, const std::string& ptr) const {
        if (!v.is_string())
            fail(ptr, "a string", &v);
        return v.get<std::string>();
    }
    // With `n` left at 0 any length passes. The answer is `v` itself, so the check can be wrapped
    // around a lookup in one expression.
    const json& array(const json& v, const std::string& ptr, size_t n = 0) const {
        if (!v.is_array() || (n && v.size() != n))
            fail(ptr, n ? "an array of " + std::to_string(n) + " numbers" : "an array", &v);
        return v;
    }
    Point3 vec3(const json& v, const std::string& ptr) const {
        array(v, ptr, 3);
        return Point3(flt(v[0], ptr + "/0"), flt(v[1], ptr + "/1"), flt(v[2], ptr + "/2"));
    }
    Color color(const json& v, const std::string& ptr) const {
        const Point3 p = vec3(v, ptr);
        return Color(p.x, p.y, p.z);
    }
    // The match is exact, including upper and lower case. The list of names grows while the search
    // misses, so it is complete by the time the message needs it.
    template <size_t N>
    int kindName(const json& v, const std::string& ptr, const KindName (&table)[N]) const {
        const std::string s = string(v, ptr);
        std::string list;
        for (const auto& k : table) {
            if (s == k.name)
                return k.kind;
            list += std::string(list.empty() ? "" : ", ") + "\"" + k.name + "\"";
        }
        fail(ptr, "one of " + list + " (not \"" + s + "\")");
    }
    fs::path file(const json& v, const std::string& ptr) const {
        const std::string s = string(v, ptr);
        // An empty name would join to the scene's folder itself, and a NUL inside a name would cut
        // it short wherever it is handed on as a C string.
        if (s.empty() || s.find('\0') != std::string::npos)
            fail(ptr, "a file name");
        const fs::path p(s);
        return p.is_absolute() ? p : base_ / p;
    }

    // A track: a constant value, or {"keys": [{"frame": f, "value": v}, ...]}.
    template <class T, class ReadValue>
    void track(const json& v, const std::string& ptr, KeyTrack<T>& out, ReadValue readValue) {
        // Constant and keyed values go through the same `readValue`, so conversion and limits are
        // written once by the caller: rotations pass a reader that turns degrees into radians,
        // visibility one that limits values to 0 .. 1.
        if (!v.is_object()) {
            out.SetConstant(readValue(v, ptr));
            return;
        }
        object(v, ptr, {"keys"});
        const json& keys = array(need(v, "keys", ptr), ptr + "/keys");
        if (keys.empty())
            fail(ptr + "/keys", "at least one key");
        // Clears keys the track may already have, so that it ends up with those of the file alone.
        // The entries are handed on in file order, and nothing here asks for ascending frames.
        out.DeleteKeys();
        for (size_t i = 0; i < keys.size(); i++) {
            const std::string kp = ptr + "/keys/" + std::to_string(i);
            object(keys[i], kp, {"frame", "value"});
            out.SetKey(time(need(keys[i], "frame", kp), kp + "/frame"),
                       readValue(need(keys[i], "value", kp), kp + "/value"));
        }
    }
    TimeValue time(const json& v, const std::string& ptr) const {
        // Stops one frame short of the largest time, so that the product with the ticks per frame
        // stays below TIME_PosInfinity. Frames may be fractional and are rounded to the nearest
        // tick: at 160 ticks to a frame, 2.5 gives 400 and 0.001 gives 0.
        const double limit = double(TIME_PosInfinity) / GetTicksPerFrame() - 1;
        return TimeValue(std::lround(number(v, ptr, -limit, limit) * GetTicksPerFrame()));
    }

    // Names used by references inside the file.
    Texmap* mapNamed(const json& v, const std::string& ptr) const {
        // JSON null is a valid reference and means none, which lets a file empty a slot
        // explicitly; a name that is not listed is an error.
        if (v.is_null())
            return nullptr;
        auto it = maps_.find(string(v, ptr));
        if (it == maps_.end())
            fail(ptr, "the name of a map listed under /maps (no map is called \"" +
                          v.get<std::string>() + "\")");
        return it->second;
    }
    // Follows the same rules as mapNamed(). Both tables are filled by createNamed() and keyed by
    // entryKey(), so an entry that has an id is found by the id and not by its name.
    Mtl* mtlNamed(const json& v, const std::string& ptr) const {
        if (v.is_null())
            return nullptr;
        auto it = mtls_.find(string(v, ptr));
        if (it == mtls_.end())
            fail(ptr, "the name of a material listed under /materials (no material is called \"" +
                          v.get<std::string>() + "\")");
        return it->second;
    }
    // Named selection sets: [{"name": NAME, "nodes": [NODE, ...]}, ...].
    void readSelectionSets(const json& v, const std::string& ptr) {
        array(v, ptr);
        for (size_t i = 0; i < v.size(); i++) {
            const std::string sp = ptr + "/" + std::to_string(i);
            object(v[i], sp, {"name", "nodes"});
            const std::string name = string(need(v[i], "name", sp), sp + "/name");
            const json& nodes = need(v[i], "nodes", sp);
            array(nodes, sp + "/nodes");
            // The shape is checked at once, so a wrong type is reported before any lookup; whether
            // the names exist is left to the queued function.
            for (size_t k = 0; k < nodes.size(); k++)
                if (!nodes[k].is_string())
                    fail(sp + "/nodes/" + std::to_string(k), "a node name", &nodes[k]);
            // Everything but the Reader itself is captured by value, since the function runs after
            // these locals are gone. The node list is a full copy for the same reason.
            afterNodes_.push_back([this, name, nodes, sp] {
                std::vector<INode*> members;
                for (size_t k = 0; k < nodes.size(); k++)
                    members.push_back(nodeNamed(nodes[k], sp + "/nodes/" + std::to_string(k)));
                doc_->scene().AddNamedSelSet(name, members);
            });
        }
    }

    // A name carried by several nodes is refused although nodes_ holds the first of them, because
    // picking one would make the reference depend on file order. Repeated names are accepted on
    // loading as long as nothing refers to them; Writer::write() is stricter and refuses them
    // outright.
    INode* nodeNamed(const json& v, const std::string& ptr) const {
        if (v.is_null())
            return nullptr;
        const std::string n = string(v, ptr);
        if (duplicateNodes_.count(n))
            fail(ptr, "the name of one node (\"" + n + "\" is carried by several)");
        auto it = nodes_.find(n);
        if (it == nodes_.end())
            fail(ptr, "the name of a node of the scene (no node is called \"" + n + "\")");
        return it->second;
    }

    // The key other entries refer to: the id when there is one, else the name, which is then
    // required. The writer adds an id where the name is empty or shared and so cannot serve as a
    // key.
    std::string entryKey(const json& o, const std::string& ptr) const {
        if (const json* id = opt(o, "id"))
            return string(*id, ptr + "/id");
        return string(need(o, "name", ptr), ptr + "/name");
    }

    ReferenceTarget* createPlugin(const json& o, const std::string& ptr, SClass_ID sc);
    void fillPlugin(ReferenceTarget* obj, const json& o, const std::string& ptr);
    void setParam(const ParamRef& p, const json& v, const std::string& ptr);
    // Maps and materials: every entry of the list is created and known by its unique name
    // before any is filled, so that entries may name each other in any order. Answers the
    // entries with their list index.
    template <class T>
    std::vector<std::pair<T*, size_t>>
    createNamed(const json& list, const std::string& ptr, SClass_ID sc, const char* kind,
                std::map<std::string, T*>& named, void (SceneDocument::*add)(T*));
    void readMaps(const json& list, const std::string& ptr);
    void readMaterials(const json& list, const std::string& ptr);
    void fillMap(Texmap* m, const json& o, const std::string& ptr);
    void fillMtl(Mtl* m, const json& o, const std::string& ptr);
    void readUV(UVGen& uv, const json& o, const std::string& ptr);
    void collectNodeNames(const json& list, const std::string& ptr);
    void readNode(const json& o, const std::string& ptr, INode* parent);
    Object* readObject(const json& o, const std::string& ptr, Mtl*& objMtl);
    // For an object {"type": "instance", "of": NODE}: the earlier node whose object reference
    // (modifiers included) the node shares; null for any other object.
    INode* instanceSource(const json& o, const std::string& ptr, const std::string& nodeName);
    Object* readMesh(const json& o, const std::string& ptr);
    Object* readLight(const json& o, const std::string& ptr);
    Object* readCamera(const json& o, const std::string& ptr);
    void readRender(const json& o, const std::string& ptr);

    std::string name_;
    fs::path base_;
    // The document being built. It stays here until readDocument() succeeds, so after a failure
    // its objects still exist while read() runs the pending callbacks.
    std::unique_ptr<SceneDocument> doc_;
    std::map<std::string, Texmap*> maps_;
    std::map<std::string, Mtl*> mtls_;
    // The first node read under each name. It grows in reading order, parents before their
    // children, and instanceSource() relies on that to tell earlier nodes from later ones.
    std::map<std::string, INode*> nodes_;
    // Names that occur more than once anywhere in the tree, known before the first node is
    // created.
    std::set<std::string> duplicateNodes_;
    std::map<std::string, int> nodeNameCount_;
    // Lookups by node name and what depends on them. They wait because a name may point to a node
    // further down the file, and run in the order they were queued.
    std::vector<std::function<void()>> afterNodes_;
    // Kept alive after Load() returns, because the callbacks registered on them run at the very
    // end, or in read() when the load fails.
    std::vector<std::unique_ptr<MemoryLoad>> loads_;
};

std::unique_ptr<SceneDocument> Reader::read(const json& root) {
    try {
        return readDocument(root);
    } catch (...) {
        // A post-load callback frees itself only when it runs, and holds its object while it
        // waits: a failed load runs them too, on the document that is then dropped.
        for (auto& l : loads_)
            l->RunPostLoadCallbacks();
        throw;
    }
}

std::unique_ptr<SceneDocument> Reader::readDocument(const json& root) {
    // The built-in classes must be in the class directory before createPlugin() searches it. These
    // calls are made on every load, so they have to bear repetition.
    RegisterBuiltinMtlClasses();
    RegisterBuiltinFilterKernels();
    doc_ = std::make_unique<SceneDocument>();
    object(root, "", {"orvoScene", "maps", "materials", "nodes", "render", "selectionSets"});
    // The format version is matched exactly; there is no conversion from other versions. The check
    // comes before any map, material or node is created.
    if (integer(need(root, "orvoScene", ""), "/orvoScene", 1, 1 << 30) != SceneFile::kVersion)
        fail("/orvoScene", "format version " + std::to_string(SceneFile::kVersion));
    // Maps come before materials and both before nodes, because materials look maps up by name and
    // nodes look materials up.
    if (const json* v = opt(root, "maps"))
        readMaps(*v, "/maps");
    if (const json* v = opt(root, "materials"))
        readMaterials(*v, "/materials");
    if (const json* v = opt(root, "nodes")) {
        array(*v, "/nodes");
        // The whole tree is scanned for names first, so that while nodes are being read a repeated
        // name can be told from a unique one, and a node that comes later from one that does not
        // exist.
        collectNodeNames(*v, "/nodes");
        for (size_t i = 0; i < v->size(); i++)
            readNode((*v)[i], "/nodes/" + std::to_string(i), nullptr);
    }
    if (const json* v = opt(root, "render"))
        readRender(*v, "/render");
    if (const json* v = opt(root, "selectionSets"))
        readSelectionSets(*v, "/selectionSets");
    // Runs once all nodes exist. A queued function must not queue another: the loop walks the
    // vector itself, and growing it could move the elements under the loop.
    for (auto& f : afterNodes_)
        f();
    // Runs after the node references are set, so a callback that looks at its object finds those
    // in place too.
    for (auto& l : loads_)
        l->RunPostLoadCallbacks();
    // doc_ is a member, so it is not moved out by a plain return; the Reader is left without a
    // document.
    return std::move(doc_);
}

// Looks through the classes of one superclass for a public or internal name equal to "class" and
// lets the match create an object with its defaults. The object comes back with auto-deletion on
// and belongs to the caller, who should give it an owner before filling it, as filling can throw.
// A miss lists the known public names in the message.
ReferenceTarget* Reader::createPlugin(const json& o, const std::string& ptr, SClass_ID sc) {
    const std::string cls = string(need(o, "class", ptr), ptr + "/class");
    std::string known;
    for (ClassDesc* cd : ClassDirectory::instance().classes(sc, false)) {
        const char* cn = cd->ClassName();
        const char* in = cd->InternalName();
        if ((cn && cls == cn) || (in && cls == in)) {
            auto* a = static_cast<Animatable*>(cd->Create(FALSE));
            auto* t = dynamic_cast<ReferenceTarget*>(a);
            // Create() may have answered null or an object that is no ReferenceTarget. In the
            // second case there is something to delete before the error is thrown.
            if (!t) {
                if (a)
                    a->DeleteThis();
                fail(ptr + "/class",
                     "a class whose objects can be stored in a scene (\"" + cls + "\" made none)");
            }
            t->SetAutoDelete(true);
            return t;
        }
        if (cn)
            known += std::string(known.empty() ? "" : ", ") + "\"" + cn + "\"";
    }
    fail(ptr + "/class", std::string("the name of a loaded ") + superClassName(sc) + " class (\"" +
                             cls + "\" is not one; known: " + (known.empty() ? "none" : known) +
                             ")");
}

// Stores one JSON value in a block parameter, choosing the reader by the declared type. A plain
// value is set at time 0 and an object with "keys" makes one key per entry. Node parameters are
// the exception: they are queued until the nodes exist.
void Reader::setParam(const ParamRef& p, const json& v, const std::string& ptr) {
    const ParamDef& d = *p.def;
    // The declared range limits int and float parameters, the latter also in keys. Colours and
    // points are only required to be finite.
    const double lo = d.hasRange ? d.rangeMin : -kInf, hi = d.hasRange ? d.rangeMax : kInf;
    // Writer::params() skips transient parameters, so one that turns up in a file is reported
    // instead of being set.
    if (d.flags & P_TRANSIENT)
        fail(ptr, "a stored parameter (\"" + d.internalName + "\" is not stored)");
    auto refused = [&] {
        fail(ptr, std::string("a value parameter \"") + d.internalName + "\" accepts");
    };
    // An object can only mean keys, so it is refused for a parameter that is not animatable and
    // for types without a keyed form here, such as ints, bools, strings and references.
    if (v.is_object()) {
        if (!(d.flags & P_ANIMATABLE) || !(d.isFloat() || d.isTriple()))
            fail(ptr,
                 std::string("a plain ") + ParamTypeName(d.type) + " (\"" + d.internalName +
                     "\" is not animatable)",
                 &v);
        object(v, ptr, {"keys"});
        const json& keys = array(need(v, "keys", ptr), ptr + "/keys");
        if (keys.empty())
            fail(ptr + "/keys", "at least one key");
        // Without the guard the calls below would set one constant value again and again, and the
        // last entry alone would remain.
        AnimateGuard animating;
        for (size_t i = 0; i < keys.size(); i++) {
            const std::string kp = ptr + "/keys/" + std::to_string(i);
            object(keys[i], kp, {"frame", "value"});
            const TimeValue t = time(need(keys[i], "frame", kp), kp + "/frame");
            const json& kv = need(keys[i], "value", kp);
            // The type decides which SetValue() overload is called: float, Color or Point3. The
            // check above let through floats and triples alone, so what is neither a float nor a
            // colour is read as a point.
            const BOOL ok = d.isFloat() ? p.block->SetValue(d.id, t, flt(kv, kp + "/value", lo, hi))
                            : d.type == TYPE_RGBA
                                ? p.block->SetValue(d.id, t, color(kv, kp + "/value"))
                                : p.block->SetValue(d.id, t, vec3(kv, kp + "/value"));
            if (!ok)
                refused();
        }
        return;
    }
    BOOL ok = FALSE;
    switch (d.type) {
    case TYPE_BOOL:
        ok = p.block->SetValue(d.id, 0, boolean(v, ptr) ? 1 : 0);
        break;
    case TYPE_INT:
        // Without a declared range the limits of a 32-bit int apply, so the cast loses nothing:
        // 3000000000 is refused instead of being stored as -1294967296.
        ok = p.block->SetValue(d.id, 0,
                               int(integer(v, ptr, d.hasRange ? (long long)lo : INT32_MIN,
                                           d.hasRange ? (long long)hi : INT32_MAX)));
        break;
    case TYPE_FLOAT:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
        ok = p.block->SetValue(d.id, 0, flt(v, ptr, lo, hi));
        break;
    case TYPE_RGBA:
        ok = p.block->SetValue(d.id, 0, color(v, ptr));
        break;
    case TYPE_POINT3:
        ok = p.block->SetValue(d.id, 0, vec3(v, ptr));
        break;
    case TYPE_STRING:
        ok = p.block->SetValue(d.id, 0, string(v, ptr));
        break;
    case TYPE_FILENAME:
        // A relative name starts at the scene's folder; an empty one names no file.
        ok = p.block->SetValue(d.id, 0,
                               string(v, ptr).empty() ? std::string() : file(v, ptr).string());
        break;
    case TYPE_TEXMAP:
        ok = p.block->SetValue(d.id, 0, mapNamed(v, ptr));
        break;
    case TYPE_MTL:
        ok = p.block->SetValue(d.id, 0, mtlNamed(v, ptr));
        break;
    case TYPE_INODE:
        // The kind of value can be checked right away, but not the name, since the node may come
        // later in the file.
        if (!v.is_null() && !v.is_string())
            fail(ptr, "a node name or null", &v);
        afterNodes_.push_back([this, p, v, ptr, refused] {
            if (!p.block->SetValue(p.def->id, 0, nodeNamed(v, ptr)))
                refused();
        });
        return;
    }
    if (!ok)
        refused();
}

// Fills a created object from the three keys Writer::plugin() writes, in a fixed order:
// parameters, then references, then the object's own data. Load() therefore finds parameters and
// references already set, apart from those to nodes, which are queued.
void Reader::fillPlugin(ReferenceTarget* obj, const json& o, const std::string& ptr) {
    if (const json* params = opt(o, "params")) {
        const std::string pp = ptr + "/params";
        if (!params->is_object())
            fail(pp, "an object of parameter blocks", params);
        const std::vector<IParamBlock2*> blocks = ObjectParamBlocks(obj);
        for (const auto& block : params->items()) {
            const std::string& blockName = block.key();
            const json& values = block.value();
            const std::string bp = pp + "/" + blockName;
            // Blocks are matched by internal name, so their order in the file does not matter.
            auto it = std::find_if(blocks.begin(), blocks.end(), [&](IParamBlock2* b) {
                return b->GetDesc()->InternalName() == blockName;
            });
            if (it == blocks.end()) {
                std::string list;
                for (IParamBlock2* b : blocks)
                    list += std::string(list.empty() ? "" : ", ") + "\"" +
                            b->GetDesc()->InternalName() + "\"";
                fail(bp, "the name of one of the object's parameter blocks (" +
                             (list.empty() ? std::string("it has none") : list) + ")");
            }
            if (!values.is_object())
                fail(bp, "an object of parameter values", &values);
            for (const auto& [key, value] : values.items()) {
                // The key is a parameter name or its decimal id. The writer falls back to the id
                // where two parameters of a block share a name, and such a name is not accepted
                // here.
                const ParamRef p = FindBlockParam(*it, key);
                if (!p)
                    fail(bp + "/" + key, "the name or id of a parameter of block \"" + blockName +
                                             "\" (a name several parameters carry needs the id)");
                setParam(p, value, bp + "/" + key);
            }
        }
    }
    if (const json* refs = opt(o, "refs")) {
        array(*refs, ptr + "/refs");
        for (size_t i = 0; i < refs->size(); i++) {
            const std::string rp = ptr + "/refs/" + std::to_string(i);
            const json& r = (*refs)[i];
            object(r, rp, {"index", "map", "material", "node", "object"});
            // The upper limit is asked from the object for each entry. An object without
            // references gives the range 0 .. -1, which refuses any index.
            const int index =
                int(integer(need(r, "index", rp), rp + "/index", 0, obj->NumRefs() - 1));
            // Blocks are filled through "params". Replacing one here would throw away the values
            // just set in it.
            if (obj->GetReference(index) &&
                obj->GetReference(index)->SuperClassID() == PARAMETER_BLOCK2_CLASS_ID)
                fail(rp + "/index", "a reference that is not a parameter block");
            // Captures by value because the node case below stores a copy that runs after this
            // loop has finished. It throws when the object refuses the reference, so a slot does
            // not stay silently unset.
            auto setRef = [this, obj, index, rp](ReferenceTarget* t) {
                if (obj->ReplaceReference(index, t) != REF_SUCCEED)
                    fail(rp, "a reference the object accepts");
            };
            if (const json* m = opt(r, "map"))
                setRef(mapNamed(*m, rp + "/map"));
            else if (const json* m = opt(r, "material"))
                setRef(mtlNamed(*m, rp + "/material"));
            else if (const json* n = opt(r, "node")) {
                if (!n->is_string())
                    fail(rp + "/node", "a node name", n);
                // The name is copied into the queued function, which sets the reference once the
                // node can be found.
                afterNodes_.push_back(
                    [this, n = *n, rp, setRef] { setRef(nodeNamed(n, rp + "/node")); });
            } else if (const json* sub = opt(r, "object")) {
                const std::string sp = rp + "/object";
                object(*sub, sp, {"class", "superclass", "params", "data", "refs"});
                const std::string scName = string(need(*sub, "superclass", sp), sp + "/superclass");
                // Nested objects may be of any kind in kSuperClasses, unlike the "plugin" type in
                // readObject(), which takes scene objects only.
                const auto* sc =
                    std::find_if(std::begin(kSuperClasses), std::end(kSuperClasses),
                                 [&](const SuperClassName& s) { return scName == s.name; });
                if (sc == std::end(kSuperClasses))
                    fail(sp + "/superclass", "a kind of class such as \"filter\" or \"shadow\"");
                ReferenceTarget* t = createPlugin(*sub, sp, sc->id);
                // Attached before it is filled: from here on `obj` refers to it, so an error
                // inside fillPlugin() does not leave it without a holder. The call below recurses,
                // so nested objects may hold further ones.
                setRef(t);
                fillPlugin(t, *sub, sp);
            } else {
                fail(rp, "one of the keys map, material, node or object");
            }
        }
    }
    if (const json* data = opt(o, "data")) {
        auto bytes = DecodeBase64(string(*data, ptr + "/data"));
        if (!bytes)
            fail(ptr + "/data", "base64 text");
        // Kept before the answer is looked at: a Load that refuses its bytes may have
        // registered post-load callbacks all the same.
        loads_.push_back(std::make_unique<MemoryLoad>(std::move(*bytes)));
        if (obj->Load(loads_.back().get()) != IO_OK)
            fail(ptr + "/data", "data the object can load (it refused these bytes)");
    }
}

template <class T>
std::vector<std::pair<T*, size_t>>
Reader::createNamed(const json& list, const std::string& ptr, SClass_ID sc, const char* kind,
                    std::map<std::string, T*>& named, void (SceneDocument::*add)(T*)) {
    array(list, ptr);
    std::vector<std::pair<T*, size_t>> made;
    for (size_t i = 0; i < list.size(); i++) {
        const std::string ep = ptr + "/" + std::to_string(i);
        if (!list[i].is_object())
            fail(ep, "an object", &list[i]);
        const std::string key = entryKey(list[i], ep);
        // Uniqueness is asked of the key and not of the name: two maps called "wood" may both be
        // listed when their ids differ.
        if (named.count(key))
            fail(ep + "/name", std::string("a name no other ") + kind + " carries (\"" + key +
                                   "\" is used twice)");
        auto* m = static_cast<T*>(createPlugin(list[i], ep, sc));
        (doc_.get()->*add)(m);
        // By now the document holds the object, so it has an owner before anything is filled in.
        // The table entry makes it known to the entries filled after this loop.
        named[key] = m;
        made.push_back({m, i});
    }
    return made;
}

// The loop evaluates createNamed() once, before its first pass, so all maps exist when the first
// one is filled and may refer to any other.
void Reader::readMaps(const json& list, const std::string& ptr) {
    for (auto [m, i] :
         createNamed(list, ptr, TEXMAP_CLASS_ID, "map", maps_, &SceneDocument::addMap))
        fillMap(m, list[i], ptr + "/" + std::to_string(i));
}

// Works in the same two passes as readMaps(), which lets a multi-material list sub-materials that
// come after it.
void Reader::readMaterials(const json& list, const std::string& ptr) {
    for (auto [m, i] :
         createNamed(list, ptr, MATERIAL_CLASS_ID, "material", mtls_, &SceneDocument::addMaterial))
        fillMtl(m, list[i], ptr + "/" + std::to_string(i));
}

// Keys that are absent leave the generator's own values alone.
void Reader::readUV(UVGen& uv, const json& o, const std::string& ptr) {
    object(o, ptr, {"channel", "offset", "tiling", "angle", "wrap", "mirror"});
    if (const json* v = opt(o, "channel"))
        uv.SetMapChannel(int(integer(*v, ptr + "/channel", 1, kMaxMapChannel)));
    if (const json* v = opt(o, "offset")) {
        array(*v, ptr + "/offset", 2);
        uv.SetUOffs(flt((*v)[0], ptr + "/offset/0"));
        uv.SetVOffs(flt((*v)[1], ptr + "/offset/1"));
    }
    if (const json* v = opt(o, "tiling")) {
        array(*v, ptr + "/tiling", 2);
        for (int k = 0; k < 2; k++) {
            const float s = flt((*v)[size_t(k)], ptr + "/tiling/" + std::to_string(k));
            // The setter itself refuses a value by answering false; the message tells the user
            // which one that is.
            if (!(k == 0 ? uv.SetUScl(s) : uv.SetVScl(s)))
                fail(ptr + "/tiling/" + std::to_string(k), "a tiling other than 0");
        }
    }
    if (const json* v = opt(o, "angle"))
        uv.SetWAng(float(number(*v, ptr + "/angle") * kPi / 180.0));
    int tiling = 0;
    const std::pair<const char*, int> flags[] = {{"wrap", U_WRAP}, {"mirror", U_MIRROR}};
    int given = 0;
    // Each key holds a pair for u and v, and the v flag is taken to be the bit just above the u
    // flag. With "wrap": [true, false] and "mirror": [false, true] the result is U_WRAP |
    // (U_MIRROR << 1), which must equal U_WRAP | V_MIRROR for Writer::uv() to read it back.
    for (auto [key, uBit] : flags) {
        if (const json* v = opt(o, key)) {
            given++;
            if (!v->is_array() || v->size() != 2)
                fail(ptr + "/" + key, "an array of two booleans (u, v)", v);
            if (boolean((*v)[0], ptr + "/" + key + "/0"))
                tiling |= uBit;
            if (boolean((*v)[1], ptr + "/" + key + "/1"))
                tiling |= uBit << 1;
        }
    }
    // The call replaces all four flags at once, so giving one of the two keys clears the flags of
    // the other. With neither key the generator keeps its tiling.
    if (given)
        uv.SetTextureTiling(tiling);
}

void Reader::fillMap(Texmap* m, const json& o, const std::string& ptr) {
    if (const json* v = opt(o, "name"))
        m->SetName(string(*v, ptr + "/name"));
    if (const json* v = opt(o, "gbufferId"))
        m->SetGBufID(int(integer(*v, ptr + "/gbufferId", 0, 65535)));
    // Bitmap and Checker have readable keys of their own; any other class takes the general form
    // with params, refs and data. The common keys are repeated in each list because object()
    // refuses whatever is not listed.
    if (m->ClassID() == BMTEX_CLASS_ID) {
        object(o, ptr, {"id", "name", "class", "gbufferId", "file", "filtering", "uv"});
        auto* b = static_cast<BitmapTex*>(m);
        if (const json* v = opt(o, "file"))
            b->SetMapName(file(*v, ptr + "/file").string());
        if (const json* v = opt(o, "filtering"))
            b->SetFilterType(kindName(*v, ptr + "/filtering", kFiltering));
        if (const json* v = opt(o, "uv"))
            readUV(*b->GetTheUVGen(), *v, ptr + "/uv");
    } else if (m->ClassID() == CHECKER_CLASS_ID) {
        object(o, ptr,
               {"id", "name", "class", "gbufferId", "color1", "color2", "soften", "map1", "map2",
                "map1On", "map2On", "uv"});
        auto* c = static_cast<Checker*>(m);
        // The file counts from 1 and the class from 0: "color1", "map1" and "map1On" belong to
        // index 0.
        for (int i = 0; i < 2; i++) {
            const std::string n = std::to_string(i + 1);
            if (const json* v = opt(o, ("color" + n).c_str())) {
                const std::string cp = ptr + "/color" + n;
                if (!v->is_array() || (v->size() != 3 && v->size() != 4))
                    fail(cp, "an array of 3 or 4 numbers (r, g, b, a)", v);
                // Three numbers are enough for an opaque colour; the alpha is then 1.
                c->SetColor(i, AColor(flt((*v)[0], cp + "/0"), flt((*v)[1], cp + "/1"),
                                      flt((*v)[2], cp + "/2"),
                                      v->size() == 4 ? flt((*v)[3], cp + "/3") : 1.0f));
            }
            if (const json* v = opt(o, ("map" + n).c_str()))
                c->SetSubTexmap(i, mapNamed(*v, ptr + "/map" + n));
            if (const json* v = opt(o, ("map" + n + "On").c_str()))
                c->EnableSubTexmap(i, boolean(*v, ptr + "/map" + n + "On"));
        }
        if (const json* v = opt(o, "soften"))
            c->SetSoften(flt(*v, ptr + "/soften", 0, 1));
        if (const json* v = opt(o, "uv"))
            readUV(*c->GetTheUVGen(), *v, ptr + "/uv");
    } else {
        object(o, ptr, {"id", "name", "class", "gbufferId", "params", "data", "refs"});
        fillPlugin(m, o, ptr);
    }
}

void Reader::fillMtl(Mtl* m, const json& o, const std::string& ptr) {
    if (const json* v = opt(o, "name"))
        m->SetName(string(*v, ptr + "/name"));
    if (const json* v = opt(o, "gbufferId"))
        m->SetGBufID(int(integer(*v, ptr + "/gbufferId", 0, 255)));
    // Picks the form by class as fillMap() does. The standard material's setters take a time, and
    // as the file holds one value per property, that value is set at time 0.
    if (m->ClassID() == DMTL_CLASS_ID) {
        object(o, ptr,
               {"id", "name", "class", "gbufferId", "ambient", "diffuse", "specular", "filter",
                "glossiness", "specularLevel", "opacity", "selfIllum", "ior", "transparency",
                "twoSided", "faceMap", "maps"});
        auto* s = static_cast<StdMat*>(m);
        if (const json* v = opt(o, "ambient"))
            s->SetAmbient(color(*v, ptr + "/ambient"), 0);
        if (const json* v = opt(o, "diffuse"))
            s->SetDiffuse(color(*v, ptr + "/diffuse"), 0);
        if (const json* v = opt(o, "specular"))
            s->SetSpecular(color(*v, ptr + "/specular"), 0);
        if (const json* v = opt(o, "filter"))
            s->SetFilter(color(*v, ptr + "/filter"), 0);
        if (const json* v = opt(o, "glossiness"))
            s->SetShininess(flt(*v, ptr + "/glossiness", 0, 1), 0);
        if (const json* v = opt(o, "specularLevel"))
            s->SetShinStr(flt(*v, ptr + "/specularLevel", 0, 9.99), 0);
        if (const json* v = opt(o, "opacity"))
            s->SetOpacity(flt(*v, ptr + "/opacity", 0, 1), 0);
        if (const json* v = opt(o, "selfIllum"))
            s->SetSelfIllum(flt(*v, ptr + "/selfIllum", 0, 1), 0);
        if (const json* v = opt(o, "ior"))
            s->SetIOR(flt(*v, ptr + "/ior", 0.001, 100), 0);
        if (const json* v = opt(o, "transparency"))
            s->SetTransparencyType(kindName(*v, ptr + "/transparency", kTransparency));
        if (const json* v = opt(o, "twoSided"))
            s->SetTwoSided(boolean(*v, ptr + "/twoSided"));
        if (const json* v = opt(o, "faceMap"))
            s->SetFaceMap(boolean(*v, ptr + "/faceMap"));
        if (const json* maps = opt(o, "maps")) {
            const std::string mp = ptr + "/maps";
            object(*maps, mp,
                   {"ambient", "diffuse", "specular", "glossiness", "specularLevel", "selfIllum",
                    "opacity", "filter", "bump", "reflection", "refraction", "displacement"});
            // Slots the file leaves out keep their state, and within a slot the map, the amount
            // and the switch can be given independently. A "map" of null empties the slot.
            for (int slot = 0; slot < STD_NUM_MAPS; slot++) {
                const json* e = opt(*maps, kStdSlots[slot]);
                if (!e)
                    continue;
                const std::string sp = mp + "/" + kStdSlots[slot];
                object(*e, sp, {"map", "amount", "on"});
                if (const json* v = opt(*e, "map"))
                    s->SetSubTexmap(slot, mapNamed(*v, sp + "/map"));
                if (const json* v = opt(*e, "amount"))
                    s->SetTexmapAmt(slot, flt(*v, sp + "/amount", 0, 1), 0);
                if (const json* v = opt(*e, "on"))
                    s->EnableMap(slot, boolean(*v, sp + "/on"));
            }
        }
    } else if (m->ClassID() == MULTI_CLASS_ID) {
        object(o, ptr, {"id", "name", "class", "gbufferId", "slots"});
        auto* mm = static_cast<MultiMtl*>(m);
        const json& slots = array(need(o, "slots", ptr), ptr + "/slots");
        if (slots.empty() || slots.size() > size_t(MultiMtl::kMaxSlots))
            fail(ptr + "/slots", "1 to " + std::to_string(MultiMtl::kMaxSlots) + " slots");
        // The slot count is set before the loop, so each index used below exists.
        mm->SetNumSubMtls(int(slots.size()));
        for (size_t i = 0; i < slots.size(); i++) {
            const std::string sp = ptr + "/slots/" + std::to_string(i);
            object(slots[i], sp, {"material", "name", "on"});
            if (const json* v = opt(slots[i], "material")) {
                Mtl* sub = mtlNamed(*v, sp + "/material");
                // Caught here so that the plain case gets a plain message; longer loops are found
                // by the read-back below.
                if (sub == m)
                    fail(sp + "/material", "another material (a material cannot hold itself)");
                mm->SetSubMtl(int(i), sub);
                // SetSubMtl() gives no answer that is looked at, so the slot is read back. If it
                // does not hold the material just set, that was refused because it would close a
                // loop, as when A holds B and B then lists A.
                if (sub && mm->GetSubMtl(int(i)) != sub)
                    fail(sp + "/material", "a material that does not contain this one");
            }
            if (const json* v = opt(slots[i], "name"))
                mm->SetSubMtlName(int(i), string(*v, sp + "/name"));
            if (const json* v = opt(slots[i], "on"))
                mm->EnableSubMtl(int(i), boolean(*v, sp + "/on"));
        }
    } else {
        object(o, ptr, {"id", "name", "class", "gbufferId", "params", "data", "refs"});
        fillPlugin(m, o, ptr);
    }
}

// A first pass over the raw JSON, children included, that does nothing but count names. Entries of
// the wrong shape are passed over silently, because readNode() reports them later with their exact
// path.
void Reader::collectNodeNames(const json& list, const std::string& ptr) {
    if (!list.is_array())
        return;
    for (size_t i = 0; i < list.size(); i++) {
        const json& n = list[i];
        if (!n.is_object())
            continue;
        // The second sighting puts a name into duplicateNodes_; further ones insert it again
        // without effect.
        if (const json* name = opt(n, "name"); name && name->is_string())
            if (++nodeNameCount_[name->get<std::string>()] > 1)
                duplicateNodes_.insert(name->get<std::string>());
        if (const json* c = opt(n, "children"))
            collectNodeNames(*c, ptr);
    }
}

Object* Reader::readMesh(const json& o, const std::string& ptr) {
    object(o, ptr,
           {"type", "vertices", "faces", "smoothing", "materialIds", "faceFlags", "maps",
            "modifiers"});
    auto tri = std::make_unique<TriObject>();
    Mesh& mesh = tri->mesh;
    const json& verts = array(need(o, "vertices", ptr), ptr + "/vertices");
    const json& faces = array(need(o, "faces", ptr), ptr + "/faces");
    if (verts.size() > kMaxObjElements || faces.size() > kMaxObjElements)
        fail(ptr, "at most " + std::to_string(kMaxObjElements) + " vertices and faces");
    mesh.setNumVerts(int(verts.size()));
    for (size_t i = 0; i < verts.size(); i++)
        mesh.setVert(int(i), vec3(verts[i], ptr + "/vertices/" + std::to_string(i)));
    // Reads triples of indices for both the geometry and the map channels; `count` is the number
    // of vertices they may point to, so with 8 vertices the indices run from 0 to 7. With a count
    // of 0 no index would be valid, so both callers check for that first and can give a clearer
    // message.
    auto readFaces = [&](const json& list, const std::string& lp, size_t count, auto store) {
        for (size_t i = 0; i < list.size(); i++) {
            const std::string fp = lp + "/" + std::to_string(i);
            if (!list[i].is_array() || list[i].size() != 3)
                fail(fp, "an array of 3 vertex indices", &list[i]);
            DWORD v[3];
            for (size_t c = 0; c < 3; c++)
                v[c] = DWORD(
                    integer(list[i][c], fp + "/" + std::to_string(c), 0, (long long)count - 1));
            store(i, v);
        }
    };
    // The face array gets its size before anything is stored, as the callbacks below write into it
    // by index.
    mesh.setNumFaces(int(faces.size()));
    if (!faces.empty() && verts.empty())
        fail(ptr + "/vertices", "vertices for the faces to use");
    readFaces(faces, ptr + "/faces", verts.size(),
              [&](size_t i, DWORD* v) { mesh.faces[i].setVerts(v[0], v[1], v[2]); });
    // Reads an optional list parallel to the faces. The length must match exactly, since an entry
    // belongs to a face by position alone.
    auto perFace = [&](const char* key, long long hi, auto store) {
        if (const json* v = opt(o, key)) {
            const std::string kp = ptr + "/" + key;
            if (!v->is_array() || v->size() != faces.size())
                fail(kp, "an array with one entry per face (" + std::to_string(faces.size()) + ")",
                     v);
            for (size_t i = 0; i < v->size(); i++)
                store(mesh.faces[i], integer((*v)[i], kp + "/" + std::to_string(i), 0, hi));
        }
    };
    // The low 16 bits come from the file and the higher ones are kept as the mesh set them.
    // Writer::mesh() masks in the same way.
    perFace("faceFlags", 0xFFFF,
            [](Face& f, long long x) { f.flags = (f.flags & ~DWORD(0xFFFF)) | DWORD(x); });
    // All 32 bits are usable, one for each smoothing group, so the upper limit needs a long long
    // constant.
    perFace("smoothing", 0xFFFFFFFFLL, [](Face& f, long long x) { f.setSmGroup(DWORD(x)); });
    perFace("materialIds", 0xFFFF, [](Face& f, long long x) { f.setMatID((unsigned short)x); });
    if (const json* maps = opt(o, "maps")) {
        array(*maps, ptr + "/maps");
        for (size_t k = 0; k < maps->size(); k++) {
            const std::string mp = ptr + "/maps/" + std::to_string(k);
            const json& m = (*maps)[k];
            object(m, mp, {"channel", "vertices", "faces"});
            const int ch =
                int(integer(need(m, "channel", mp), mp + "/channel", 0, MAX_MESHMAPS - 1));
            // The channel's support flag doubles as the record of what has been read: it is
            // switched on below, so a second entry for the same channel ends up here.
            if (mesh.mapSupport(ch))
                fail(mp + "/channel", "a channel not listed before");
            const json& tv = array(need(m, "vertices", mp), mp + "/vertices");
            const json& tf = array(need(m, "faces", mp), mp + "/faces");
            if (tf.size() != faces.size())
                fail(mp + "/faces", "one map face per face (" + std::to_string(faces.size()) + ")");
            if (tv.size() > kMaxObjElements || (tv.empty() && !tf.empty()))
                fail(mp + "/vertices", "map vertices for the map faces to use");
            // The channel is switched on before its arrays are touched. No call here gives the map
            // faces a size, so that storage has to come with the channel, made to fit the face
            // count set earlier.
            mesh.setMapSupport(ch, true);
            mesh.setNumMapVerts(ch, int(tv.size()));
            for (size_t i = 0; i < tv.size(); i++)
                mesh.mapVerts(ch)[i] = vec3(tv[i], mp + "/vertices/" + std::to_string(i));
            readFaces(tf, mp + "/faces", tv.size(), [&](size_t i, DWORD* v) {
                mesh.mapFaces(ch)[i].setTVerts(v[0], v[1], v[2]);
            });
        }
    }
    return tri.release();
}

Object* Reader::readCamera(const json& o, const std::string& ptr) {
    object(o, ptr,
           {"type", "targeted", "fov", "ortho", "targetDistance", "horizonLine", "manualClip",
            "near", "far", "envNear", "envFar", "modifiers"});
    const json* targeted = opt(o, "targeted");
    auto cam = std::make_unique<GenCamera>(
        targeted && boolean(*targeted, ptr + "/targeted") ? TARGETED_CAMERA : FREE_CAMERA);
    if (const json* v = opt(o, "fov"))
        cam->SetFOV(0, float(number(*v, ptr + "/fov", 0.001, 179.999) * kPi / 180.0));
    if (const json* v = opt(o, "ortho"))
        cam->SetOrtho(boolean(*v, ptr + "/ortho"));
    if (const json* v = opt(o, "targetDistance"))
        cam->SetTDist(0, flt(*v, ptr + "/targetDistance", 0));
    if (const json* v = opt(o, "horizonLine"))
        cam->SetHorzLineState(boolean(*v, ptr + "/horizonLine"));
    if (const json* v = opt(o, "manualClip"))
        cam->SetManualClip(boolean(*v, ptr + "/manualClip"));
    const json* nearV = opt(o, "near");
    const json* farV = opt(o, "far");
    // When one of the two distances is missing, the camera's current value takes its place, so the
    // comparison below also catches a near distance beyond the default far one.
    const float nearD =
        nearV ? flt(*nearV, ptr + "/near", 0) : cam->GetClipDist(0, CAM_HITHER_CLIP);
    const float farD = farV ? flt(*farV, ptr + "/far", 0) : cam->GetClipDist(0, CAM_YON_CLIP);
    if (nearD > farD)
        fail(ptr + "/near", "a near clip distance no larger than the far one");
    // The far distance is set on both sides of the near one so that the final pair is right even
    // if a setter keeps near at or below far. Suppose the camera stood at near 10 and the file
    // asks for 1 and 5: a first far of 5 might be held at 10, near then drops to 1, and the second
    // far takes 5.
    cam->SetClipDist(0, CAM_YON_CLIP, farD);
    cam->SetClipDist(0, CAM_HITHER_CLIP, nearD);
    cam->SetClipDist(0, CAM_YON_CLIP, farD);
    if (const json* v = opt(o, "envNear"))
        cam->SetEnvRange(0, ENV_NEAR_RANGE, flt(*v, ptr + "/envNear", 0));
    if (const json* v = opt(o, "envFar"))
        cam->SetEnvRange(0, ENV_FAR_RANGE, flt(*v, ptr + "/envFar", 0));
    return cam.release();
}

Object* Reader::readLight(const json& o, const std::string& ptr) {
    object(
        o, ptr,
        {"type",        "kind",       "on",          "color",    "intensity",      "hotspot",
         "falloff",     "overshoot",  "shape",       "aspect",   "targetDistance", "nearAtten",
         "farAtten",    "decay",      "decayRadius", "shadow",   "affectDiffuse",  "affectSpecular",
         "ambientOnly", "shadowType", "exclusion",   "modifiers"});
    const json* kind = opt(o, "kind");
    // The unique_ptr owns the light until the end, because most lines below can throw; release()
    // then hands it to the caller.
    std::unique_ptr<GenLight, INodeDeleter> light(
        new GenLight(kind ? kindName(*kind, ptr + "/kind", kLightKinds) : OMNI_LIGHT));
    if (const json* v = opt(o, "on"))
        light->SetUseLight(boolean(*v, ptr + "/on"));
    if (const json* v = opt(o, "color"))
        light->SetRGBColor(0, color(*v, ptr + "/color"));
    if (const json* v = opt(o, "intensity"))
        light->SetIntensity(0, flt(*v, ptr + "/intensity"));
    // The falloff comes first because the hotspot is checked against it. For a file with hotspot
    // 60 and falloff 80, the opposite order would compare 60 with the light's default falloff.
    if (const json* v = opt(o, "falloff"))
        light->SetFallsize(0, flt(*v, ptr + "/falloff", 0));
    if (const json* v = opt(o, "hotspot")) {
        const float h = flt(*v, ptr + "/hotspot", 0);
        if (h > light->GetFallsize(0))
            fail(ptr + "/hotspot", "a hotspot no larger than the falloff");
        light->SetHotspot(0, h);
    }
    if (const json* v = opt(o, "overshoot"))
        light->SetOvershoot(boolean(*v, ptr + "/overshoot"));
    if (const json* v = opt(o, "shape"))
        light->SetSpotShape(kindName(*v, ptr + "/shape", kSpotShapes));
    if (const json* v = opt(o, "aspect"))
        light->SetAspect(0, flt(*v, ptr + "/aspect", 1e-6));
    if (const json* v = opt(o, "targetDistance"))
        light->SetTDist(0, flt(*v, ptr + "/targetDistance", 0));
    // The number is the index of the first of two neighbouring attenuation distances: 0 and 1 are
    // the near start and end, 2 and 3 the far start and end.
    const std::pair<const char*, int> attens[] = {{"nearAtten", 0}, {"farAtten", 2}};
    for (auto [key, first] : attens) {
        if (const json* a = opt(o, key)) {
            const std::string ap = ptr + "/" + key;
            object(*a, ap, {"use", "start", "end"});
            if (const json* v = opt(*a, "use"))
                first == 0 ? light->SetUseAttenNear(boolean(*v, ap + "/use"))
                           : light->SetUseAtten(boolean(*v, ap + "/use"));
            if (const json* v = opt(*a, "start"))
                light->SetAtten(0, first, flt(*v, ap + "/start", 0));
            if (const json* v = opt(*a, "end"))
                light->SetAtten(0, first + 1, flt(*v, ap + "/end", 0));
        }
    }
    if (const json* v = opt(o, "decay"))
        light->SetDecayType(kindName(*v, ptr + "/decay", kDecays));
    if (const json* v = opt(o, "decayRadius"))
        light->SetDecayRadius(0, flt(*v, ptr + "/decayRadius", 0));
    if (const json* v = opt(o, "shadow"))
        light->SetShadow(boolean(*v, ptr + "/shadow"));
    if (const json* v = opt(o, "affectDiffuse"))
        light->SetAffectDiffuse(boolean(*v, ptr + "/affectDiffuse"));
    if (const json* v = opt(o, "affectSpecular"))
        light->SetAffectSpecular(boolean(*v, ptr + "/affectSpecular"));
    if (const json* v = opt(o, "ambientOnly"))
        light->SetAmbientOnly(boolean(*v, ptr + "/ambientOnly"));
    // A null shadow type is treated like a missing one, and the light keeps the generator it has.
    if (const json* v = opt(o, "shadowType"); v && !v->is_null()) {
        const std::string sp = ptr + "/shadowType";
        object(*v, sp, {"class", "params", "data", "refs"});
        auto* s = static_cast<ShadowType*>(createPlugin(*v, sp, SHADOW_TYPE_CLASS_ID));
        // The light takes the generator before it is filled, so that an error while filling finds
        // it attached.
        light->SetShadowGenerator(s);
        fillPlugin(s, *v, sp);
    }
    if (const json* e = opt(o, "exclusion")) {
        const std::string ep = ptr + "/exclusion";
        object(*e, ep, {"nodes", "include", "illumination", "shadowCasting"});
        ExclList& list = light->GetExclusionList();
        if (const json* v = opt(*e, "include"))
            list.SetFlag(NT_INCLUDE, boolean(*v, ep + "/include"));
        if (const json* v = opt(*e, "illumination"))
            list.SetFlag(NT_AFFECT_ILLUM, boolean(*v, ep + "/illumination"));
        if (const json* v = opt(*e, "shadowCasting"))
            list.SetFlag(NT_AFFECT_SHADOWCAST, boolean(*v, ep + "/shadowCasting"));
        if (const json* v = opt(*e, "nodes")) {
            array(*v, ep + "/nodes");
            // A plain pointer is enough: by the time the queued functions run, the light has been
            // handed to its node in the document, and a load that fails before that runs none of
            // them.
            GenLight* l = light.get();
            for (size_t i = 0; i < v->size(); i++) {
                const std::string np = ep + "/nodes/" + std::to_string(i);
                if (!(*v)[i].is_string())
                    fail(np, "a node name", &(*v)[i]);
                afterNodes_.push_back([this, l, n = (*v)[i], np] {
                    l->GetExclusionList().AddNode(nodeNamed(n, np));
                });
            }
        }
    }
    return light.release();
}

// Builds the object a node refers to and hands it over to the caller. `objMtl` is written for an
// OBJ file that brings a material and is otherwise left as it was. Each type lists its own keys,
// "modifiers" among them, and the modifiers are read at the end in one place for all types.
Object* Reader::readObject(const json& o, const std::string& ptr, Mtl*& objMtl) {
    if (!o.is_object())
        fail(ptr, "an object", &o);
    const std::string type = string(need(o, "type", ptr), ptr + "/type");
    std::unique_ptr<Object, INodeDeleter> obj;
    auto prim = [&](std::initializer_list<const char*> keys) { object(o, ptr, keys); };
    auto genUV = [&](SimpleObject* s) {
        if (const json* v = opt(o, "generateUV"))
            s->SetGenUVW(boolean(*v, ptr + "/generateUV"));
    };
    // Answers `n` segment counts, or an empty list when the key is missing, in which case the
    // callers keep the object's own. One count is written as a bare number and several as an
    // array, so a sphere has "segments": 24 and a box "segments": [1, 2, 3].
    auto segs = [&](size_t n) -> std::vector<int> {
        std::vector<int> out;
        if (const json* v = opt(o, "segments")) {
            if (n == 1) {
                out.push_back(int(integer(*v, ptr + "/segments", 1, 100000)));
            } else {
                if (!v->is_array() || v->size() != n)
                    fail(ptr + "/segments", "an array of " + std::to_string(n) + " integers", v);
                for (size_t i = 0; i < n; i++)
                    out.push_back(
                        int(integer((*v)[i], ptr + "/segments/" + std::to_string(i), 1, 100000)));
            }
        }
        return out;
    };
    if (type == "mesh") {
        obj.reset(readMesh(o, ptr));
    } else if (type == "obj") {
        prim({"type", "file", "modifiers"});
        const fs::path f = file(need(o, "file", ptr), ptr + "/file");
        ObjImportResult r = ImportObj(f);
        if (!r.error.empty())
            fail(ptr + "/file", "a readable OBJ file (" + r.error + ")");
        obj.reset(new TriObject(r.mesh));
        // The document lists the imported material, and readNode() gives it to the node unless the
        // node names one itself. It does not enter mtls_, so the rest of the file cannot refer to
        // it by name.
        if (r.material) {
            objMtl = r.material.release();
            doc_->addMaterial(objMtl);
        }
    } else if (type == "box") {
        prim({"type", "length", "width", "height", "segments", "generateUV", "modifiers"});
        auto* b = new BoxObject();
        obj.reset(b);
        const json* l = opt(o, "length");
        const json* w = opt(o, "width");
        const json* h = opt(o, "height");
        // SetSize() takes all dimensions at once, so a missing one is filled in from the object's
        // current value.
        b->SetSize(l ? flt(*l, ptr + "/length") : b->length, w ? flt(*w, ptr + "/width") : b->width,
                   h ? flt(*h, ptr + "/height") : b->height);
        if (auto s = segs(3); !s.empty())
            b->SetSegments(s[0], s[1], s[2]);
        genUV(b);
    } else if (type == "particles") {
        // {"particles": [{"position": [x, y, z], "velocity": [units per tick], "size": s}]}
        prim({"type", "particles", "modifiers"});
        auto* ps = new ParticleObject();
        obj.reset(ps);
        if (const json* list = opt(o, "particles")) {
            const std::string lp = ptr + "/particles";
            array(*list, lp, 0);
            for (size_t i = 0; i < list->size(); i++) {
                const json& q = (*list)[i];
                const std::string qp = lp + "/" + std::to_string(i);
                object(q, qp, {"position", "velocity", "size"});
                const Point3 position = vec3(need(q, "position", qp), qp + "/position");
                const json* v = opt(q, "velocity");
                const json* sz = opt(q, "size");
                // A particle without a velocity stands still and one without a size has size 1.
                // The sign of a size is dropped, so -2 is read as 2.
                ps->particles.push_back(
                    {position, v ? vec3(*v, qp + "/velocity") : Point3(0, 0, 0),
                     sz ? std::fabs(flt(*sz, qp + "/size")) : 1.0f});
            }
        }
    } else if (type == "sphere") {
        prim({"type", "radius", "segments", "smooth", "generateUV", "modifiers"});
        auto* s = new SphereObject();
        obj.reset(s);
        if (const json* v = opt(o, "radius"))
            s->SetRadius(flt(*v, ptr + "/radius", 0));
        if (auto n = segs(1); !n.empty())
            s->SetSegments(n[0]);
        if (const json* v = opt(o, "smooth"))
            s->SetSmooth(boolean(*v, ptr + "/smooth"));
        genUV(s);
    } else if (type == "plane") {
        prim({"type", "length", "width", "segments", "generateUV", "modifiers"});
        auto* p = new PlaneObject();
        obj.reset(p);
        const json* l = opt(o, "length");
        const json* w = opt(o, "width");
        p->SetSize(l ? flt(*l, ptr + "/length") : p->length,
                   w ? flt(*w, ptr + "/width") : p->width);
        if (auto s = segs(2); !s.empty())
            p->SetSegments(s[0], s[1]);
        genUV(p);
    } else if (type == "cylinder") {
        prim({"type", "radius", "height", "segments", "smooth", "generateUV", "modifiers"});
        auto* c = new CylinderObject();
        obj.reset(c);
        if (const json* v = opt(o, "radius"))
            c->SetRadius(flt(*v, ptr + "/radius", 0));
        if (const json* v = opt(o, "height"))
            c->SetHeight(flt(*v, ptr + "/height"));
        if (auto s = segs(2); !s.empty())
            c->SetSegments(s[0], s[1]);
        if (const json* v = opt(o, "smooth"))
            c->SetSmooth(boolean(*v, ptr + "/smooth"));
        genUV(c);
    } else if (type == "camera") {
        obj.reset(readCamera(o, ptr));
    } else if (type == "light") {
        obj.reset(readLight(o, ptr));
    } else if (type == "plugin") {
        object(o, ptr, {"type", "class", "superclass", "params", "data", "refs", "modifiers"});
        const std::string scName = string(need(o, "superclass", ptr), ptr + "/superclass");
        // 0 stands for "no match". The search covers the five kinds that can be a node's object,
        // although superClassName() knows more, such as "material" and "filter".
        SClass_ID sc = 0;
        for (SClass_ID id : {GEOMOBJECT_CLASS_ID, CAMERA_CLASS_ID, LIGHT_CLASS_ID, SHAPE_CLASS_ID,
                             HELPER_CLASS_ID})
            if (scName == superClassName(id))
                sc = id;
        if (!sc)
            fail(ptr + "/superclass",
                 "one of \"geometry\", \"camera\", \"light\", \"shape\", \"helper\"");
        auto* t = createPlugin(o, ptr, sc);
        auto* asObject = dynamic_cast<Object*>(t);
        // A class registered under a scene-object superclass might still create something else.
        // Nothing holds such an object yet, so it is deleted before the error is thrown.
        if (!asObject) {
            t->DeleteThis();
            fail(ptr + "/class", "a class of scene objects");
        }
        obj.reset(asObject);
        fillPlugin(asObject, o, ptr);
    } else {
        fail(ptr + "/type", "one of \"mesh\", \"obj\", \"box\", \"sphere\", \"plane\", "
                            "\"cylinder\", \"camera\", \"light\", \"plugin\" (not \"" +
                                type + "\")");
    }
    if (const json* mods = opt(o, "modifiers")) {
        array(*mods, ptr + "/modifiers");
        // An empty list adds no wrapper, so the node then refers to the plain object as if the key
        // were missing.
        if (!mods->empty()) {
            // The wrapper takes over the base object, and from here on `obj` owns the wrapper.
            auto* derived = new IDerivedObject(obj.release());
            obj.reset(derived);
            for (size_t i = 0; i < mods->size(); i++) {
                const std::string mp = ptr + "/modifiers/" + std::to_string(i);
                const json& m = (*mods)[i];
                object(m, mp, {"class", "worldSpace", "enabled", "params", "data", "refs"});
                const json* ws = opt(m, "worldSpace");
                // The two kinds of modifier are separate superclasses in the class directory, so
                // the flag decides where the class name is looked up.
                const SClass_ID sc =
                    ws && boolean(*ws, mp + "/worldSpace") ? WSM_CLASS_ID : OSM_CLASS_ID;
                auto* mod = dynamic_cast<Modifier*>(createPlugin(m, mp, sc));
                if (!mod)
                    fail(mp + "/class", "a modifier class");
                // Appending at the current count keeps the order of the file, which is also the
                // order in which Writer::object() lists the modifiers.
                derived->AddModifier(mod, derived->NumModifiers());
                fillPlugin(mod, m, mp);
                if (const json* v = opt(m, "enabled"); v && !boolean(*v, mp + "/enabled"))
                    mod->DisableMod();
            }
        }
    }
    return obj.release();
}

INode* Reader::instanceSource(const json& o, const std::string& ptr,
                              const std::string& nodeName) {
    // Anything malformed is answered with null as well: the caller then goes on to readObject(),
    // which reports it.
    if (!o.is_object())
        return nullptr;
    const json* type = opt(o, "type");
    if (!type || !type->is_string() || type->get<std::string>() != "instance")
        return nullptr;
    // An instance takes no "modifiers" key, because it shares the source node's whole object
    // reference, modifiers included.
    object(o, ptr, {"type", "of"});
    const std::string op = ptr + "/of";
    const std::string of = string(need(o, "of", ptr), op);
    if (of == nodeName)
        fail(op, "the name of an earlier node (a node cannot be an instance of itself)");
    if (duplicateNodes_.count(of))
        fail(op, "the name of one node (\"" + of + "\" is carried by several)");
    auto it = nodes_.find(of);
    // nodes_ holds the nodes created so far, while nodeNameCount_ covers the whole file. A name
    // missing from the first but present in the second belongs to a node further down, and the
    // message says so.
    if (it == nodes_.end())
        fail(op, nodeNameCount_.count(of)
                     ? "the name of an earlier node (\"" + of + "\" comes later in the file)"
                     : "the name of an earlier node (no node is called \"" + of + "\")");
    // Without this check the new node would silently be created without an object.
    if (!it->second->GetObjectRef())
        fail(op, "the name of a node that has an object (\"" + of + "\" has none)");
    return it->second;
}

// Creates one node with its object, then its properties, then its children by recursion, so a
// parent exists before its children and can serve them as an instance source. Absent keys leave
// what CreateNode() set up.
void Reader::readNode(const json& o, const std::string& ptr, INode* parent) {
    object(o, ptr,
           {"name",
            "object",
            "material",
            "position",
            "rotation",
            "scale",
            "offset",
            "target",
            "visibility",
            "inheritVisibility",
            "imageBlur",
            "renderable",
            "primaryVisibility",
            "secondaryVisibility",
            "castShadows",
            "receiveShadows",
            "applyAtmospherics",
            "gbufferId",
            "wireColor",
            "hidden",
            "frozen",
            "selected",
            "groupHead",
            "groupMember",
            "userProps",
            "children"});
    const std::string name = string(need(o, "name", ptr), ptr + "/name");
    Object* obj = nullptr;
    Mtl* objMtl = nullptr;
    bool shared = false;
    if (const json* v = opt(o, "object"); v && !v->is_null()) {
        if (INode* source = instanceSource(*v, ptr + "/object", name)) {
            obj = source->GetObjectRef();
            shared = true;
        } else {
            obj = readObject(*v, ptr + "/object", objMtl);
        }
    }
    INode* node = doc_->scene().CreateNode(obj, name, parent);
    // No node took the object, so it is deleted here. A shared one belongs to the source node as
    // well and has to stay.
    if (!node) {
        if (obj && !shared)
            obj->DeleteThis();
        fail(ptr, "a node the scene can hold");
    }
    // Keeps the first node of a name. Later ones still load, and nodeNamed() refuses the name
    // through duplicateNodes_.
    if (!nodes_.count(name))
        nodes_[name] = node;
    // The presence of the key decides, not its value: "material": null leaves the node without a
    // material even if its OBJ file brought one.
    if (const json* v = opt(o, "material"))
        node->SetMtl(mtlNamed(*v, ptr + "/material"));
    else if (objMtl)
        node->SetMtl(objMtl);
    auto point = [this](const json& v, const std::string& p) { return vec3(v, p); };
    // Used for the rotation track and for the offset rotation. The product is formed in double and
    // narrowed once, at the end.
    auto degrees = [this](const json& v, const std::string& p) {
        const Point3 d = vec3(v, p);
        return Point3(float(d.x * kPi / 180.0), float(d.y * kPi / 180.0), float(d.z * kPi / 180.0));
    };
    auto scalar = [this](const json& v, const std::string& p) { return flt(v, p); };
    if (const json* v = opt(o, "position"))
        track(*v, ptr + "/position", node->PositionTrack(), point);
    if (const json* v = opt(o, "rotation"))
        track(*v, ptr + "/rotation", node->RotationTrack(), degrees);
    if (const json* v = opt(o, "scale"))
        track(*v, ptr + "/scale", node->ScaleTrack(), point);
    if (const json* v = opt(o, "visibility"))
        track(*v, ptr + "/visibility", node->VisibilityTrack(),
              [this](const json& x, const std::string& p) { return flt(x, p, 0, 1); });
    if (const json* v = opt(o, "imageBlur"))
        track(*v, ptr + "/imageBlur", node->ImageBlurMultiplierTrack(), scalar);
    // The offset is a fixed transform of three plain values, so it takes no keys, unlike the
    // node's own position, rotation and scale.
    if (const json* off = opt(o, "offset")) {
        const std::string op = ptr + "/offset";
        object(*off, op, {"position", "rotation", "scale"});
        if (const json* v = opt(*off, "position"))
            node->SetObjOffsetPos(vec3(*v, op + "/position"));
        if (const json* v = opt(*off, "rotation"))
            node->SetObjOffsetRot(degrees(*v, op + "/rotation"));
        if (const json* v = opt(*off, "scale"))
            node->SetObjOffsetScale(vec3(*v, op + "/scale"));
    }
    // Pairs each key with its setter, so that a further switch needs a line here and its key in
    // the list above.
    const std::pair<const char*, void (INode::*)(BOOL)> flags[] = {
        {"inheritVisibility", &INode::SetInheritVisibility},
        {"renderable", &INode::SetRenderable},
        {"primaryVisibility", &INode::SetPrimaryVisibility},
        {"secondaryVisibility", &INode::SetSecondaryVisibility},
        {"castShadows", &INode::SetCastShadows},
        {"receiveShadows", &INode::SetRcvShadows},
        {"applyAtmospherics", &INode::SetApplyAtmospherics},
        {"hidden", &INode::Hide},
        {"frozen", &INode::Freeze},
        {"selected", &INode::SetSelected},
        {"groupHead", &INode::SetGroupHead},
        {"groupMember", &INode::SetGroupMember},
    };
    for (auto [key, set] : flags)
        if (const json* v = opt(o, key))
            (node->*set)(boolean(*v, ptr + "/" + key));
    if (const json* v = opt(o, "gbufferId"))
        node->SetGBufID(ULONG(integer(*v, ptr + "/gbufferId", 0, 65535)));
    if (const json* v = opt(o, "wireColor")) {
        const std::string wp = ptr + "/wireColor";
        if (!v->is_array() || v->size() != 3)
            fail(wp, "an array of 3 integers 0 .. 255", v);
        // Red goes into the lowest byte, then green, then blue: [255, 128, 0] gives 255 + 128 *
        // 256 = 33023. Writer::node() takes the bytes apart in the same order.
        DWORD c = 0;
        for (size_t i = 0; i < 3; i++)
            c |= DWORD(integer((*v)[i], wp + "/" + std::to_string(i), 0, 255)) << (8 * i);
        node->SetWireColor(c);
    }
    if (const json* v = opt(o, "userProps"))
        node->SetUserPropBuffer(string(*v, ptr + "/userProps"));
    if (const json* v = opt(o, "target")) {
        // Queued because the target often follows its node in the file. A null target sets
        // nothing, and SetTarget() has the last word on whether the node may aim there.
        afterNodes_.push_back([this, node, t = *v, tp = ptr + "/target"] {
            INode* target = nodeNamed(t, tp);
            if (target && !node->SetTarget(target))
                fail(tp, "a node other than this node and its children");
        });
    }
    if (const json* c = opt(o, "children")) {
        array(*c, ptr + "/children");
        if (c->size() > kMaxChildren)
            fail(ptr + "/children", "fewer children");
        for (size_t i = 0; i < c->size(); i++)
            readNode((*c)[i], ptr + "/children/" + std::to_string(i), node);
    }
}

void Reader::readRender(const json& o, const std::string& ptr) {
    object(o, ptr,
           {"renderer", "camera", "width", "height", "frames", "background", "ambient",
            "globalLightLevel", "environment"});
    RenderSettings& rs = doc_->render();
    if (const json* v = opt(o, "camera")) {
        rs.camera = string(*v, ptr + "/camera");
        // The name is stored now and checked once the nodes exist. nodeNamed() refuses unknown and
        // repeated names, and the comparison with findCamera() makes sure that the settings, as
        // they will be used for a render, lead to this very node and that it is a camera.
        afterNodes_.push_back([this, v = *v, cp = ptr + "/camera"] {
            INode* n = nodeNamed(v, cp);
            if (!doc_->findCamera() || doc_->findCamera() != n)
                fail(cp,
                     "the name of a camera node (\"" + v.get<std::string>() + "\" is no camera)");
        });
    }
    if (const json* v = opt(o, "width"))
        rs.width = int(integer(*v, ptr + "/width", 1, 65536));
    if (const json* v = opt(o, "height"))
        rs.height = int(integer(*v, ptr + "/height", 1, 65536));
    if (const json* v = opt(o, "frames")) {
        const std::string fp = ptr + "/frames";
        if (!v->is_array() || v->size() != 2)
            fail(fp, "an array of 2 frame numbers [first, last]", v);
        // Keeps a frame number times the ticks per frame below TIME_PosInfinity in both
        // directions. The last frame is part of the range, so [5, 5] is a single frame.
        const long long lim = TIME_PosInfinity / GetTicksPerFrame() - 1;
        rs.frameStart = int(integer((*v)[0], fp + "/0", -lim, lim));
        rs.frameEnd = int(integer((*v)[1], fp + "/1", -lim, lim));
        if (rs.frameEnd < rs.frameStart)
            fail(fp + "/1", "a last frame no earlier than the first");
    }
    if (const json* v = opt(o, "background"))
        rs.background = color(*v, ptr + "/background");
    if (const json* v = opt(o, "ambient"))
        rs.ambient = color(*v, ptr + "/ambient");
    if (const json* v = opt(o, "globalLightLevel"))
        rs.globalLightLevel = color(*v, ptr + "/globalLightLevel");
    if (const json* v = opt(o, "environment"))
        doc_->setEnvironmentMap(mapNamed(*v, ptr + "/environment"));
    // A null renderer is treated like a missing one, and the document then names none.
    if (const json* v = opt(o, "renderer"); v && !v->is_null()) {
        const std::string rp = ptr + "/renderer";
        object(*v, rp, {"class", "params", "data", "refs"});
        auto* r = static_cast<Renderer*>(createPlugin(*v, rp, RENDERER_CLASS_ID));
        // The document takes its reference before the renderer is filled, so an error while
        // filling leaves it with a holder.
        doc_->setRenderer(r);
        fillPlugin(r, *v, rp);
    }
}

// ---- writing ------------------------------------------------------------------------------

struct SaveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    // A Writer is good for one call of write(): the keys and the record of written objects belong
    // to that text.
    explicit Writer(SceneDocument& doc) : doc_(doc) {}
    json write();

private:
    void gather(MtlBase* m);
    void gatherRefs(ReferenceMaker* obj);
    void gatherNode(INode* n);
    void assignKeys();
    // Works after gather() has met the object and assignKeys() has named it. The error arises when
    // a plug-in holds a map or material along a path that gatherRefs() does not follow, so the
    // file would have no entry to point to.
    std::string keyOf(MtlBase* m) const {
        auto it = keys_.find(m);
        if (it == keys_.end())
            throw SaveError("a map or material \"" + m->GetName() +
                            "\" is used where the "
                            "scene file cannot refer to it");
        return it->second;
    }
    json refValue(ReferenceTarget* t) const;
    json plugin(ReferenceTarget* obj, bool withSuperClass);
    json params(ReferenceMaker* obj);
    json map(Texmap* m);
    json material(Mtl* m);
    json uv(UVGen& uv);
    json node(INode* n);
    // The node's object, or {"type": "instance", "of": NAME} when an earlier written node
    // holds the same object reference.
    json nodeObject(INode* n);
    // Maps an object to the name of the first node written with it; nodeObject() fills and reads
    // it.
    std::map<Object*, std::string> writtenObjects_;
    json object(Object* o);
    json mesh(Mesh& m);
    json light(GenLight* l);
    json camera(GenCamera* c);
    template <class T, class F> json track(const KeyTrack<T>& t, F value);

    SceneDocument& doc_;
    std::vector<Mtl*> mtls_;
    std::vector<Texmap*> maps_;
    // Serves two steps: while gathering, a key being present marks the object as seen and its text
    // is empty; assignKeys() then puts in the final text.
    std::map<MtlBase*, std::string> keys_;
};

// Collects a material or map and all it leads to: sub-materials, sub-maps, and what its references
// hold. An object is listed before those it uses, which loading copes with because createNamed()
// makes all entries before any is filled.
void Writer::gather(MtlBase* m) {
    if (!m || keys_.count(m))
        return;
    // Marked before descending, so an object used in several places is listed once and a loop of
    // references comes to an end.
    keys_[m] = "";
    if (m->SuperClassID() == MATERIAL_CLASS_ID) {
        auto* mtl = static_cast<Mtl*>(m);
        mtls_.push_back(mtl);
        for (int i = 0; i < mtl->NumSubMtls(); i++)
            gather(mtl->GetSubMtl(i));
    } else {
        maps_.push_back(static_cast<Texmap*>(m));
    }
    for (int i = 0; i < m->NumSubTexmaps(); i++)
        gather(m->GetSubTexmap(i));
    gatherRefs(m);
}

// Maps and materials that a plug-in object holds, directly or through its blocks.
void Writer::gatherRefs(ReferenceMaker* obj) {
    if (!obj)
        return;
    for (int i = 0; i < obj->NumRefs(); i++) {
        ReferenceTarget* t = obj->GetReference(i);
        if (!t)
            continue;
        // Besides maps and materials themselves, the search goes through the kinds of helper
        // objects that can hold some. Nodes are left out, since gatherNode() walks the tree.
        const SClass_ID sc = t->SuperClassID();
        if (sc == MATERIAL_CLASS_ID || sc == TEXMAP_CLASS_ID)
            gather(static_cast<MtlBase*>(t));
        else if (sc == PARAMETER_BLOCK2_CLASS_ID || sc == FILTER_KERNEL_CLASS_ID ||
                 sc == SHADOW_TYPE_CLASS_ID || sc == OSM_CLASS_ID || sc == WSM_CLASS_ID)
            gatherRefs(t);
    }
}

void Writer::gatherNode(INode* n) {
    gather(n->GetMtl());
    if (Object* o = n->GetObjectRef()) {
        gatherRefs(o);
        // A modified object is a wrapper, so its base object and its modifiers are searched one by
        // one.
        if (auto* d = dynamic_cast<IDerivedObject*>(o)) {
            gatherRefs(d->GetObjRef());
            for (int i = 0; i < d->NumModifiers(); i++)
                gatherRefs(d->GetModifier(i));
        }
        // The light may sit beneath modifiers, hence the search for the base object. Meeting the
        // same map twice does no harm, as gather() skips what it knows.
        if (auto* l = dynamic_cast<GenLight*>(o->FindBaseObject()))
            gatherRefs(l->GetShadowGenerator());
    }
    for (int i = 0; i < n->NumberOfChildren(); i++)
        gatherNode(n->GetChildNode(i));
}

// Gives each object a key that is unique within its list. A name that is present and used once is
// its own key. Of two maps called "wood" neither keeps the bare name: they become "wood#2" and
// "wood#3". An unnamed one becomes "#2".
void Writer::assignKeys() {
    auto assign = [this](auto& list) {
        std::map<std::string, int> count;
        for (auto* m : list)
            count[m->GetName()]++;
        std::set<std::string> used;
        for (auto* m : list) {
            std::string k = m->GetName();
            for (int n = 2; k.empty() || count[m->GetName()] > 1 || used.count(k); n++) {
                k = m->GetName() + "#" + std::to_string(n);
                // A candidate must differ from the keys given so far and also from all real names
                // in the list, so that a generated "wood#2" cannot take the place of a map that is
                // really called that.
                if (!used.count(k) && !count.count(k))
                    break;
            }
            used.insert(k);
            keys_[m] = k;
        }
    };
    // Maps and materials are numbered apart, because the reader looks them up in separate tables;
    // a map and a material may share a key.
    assign(mtls_);
    assign(maps_);
}

// Takes a node, a map, a material or null. Nodes go by their plain name, which write() has checked
// to be unique; the other two go by key, hence the cast.
json Writer::refValue(ReferenceTarget* t) const {
    if (!t)
        return nullptr;
    if (t->SuperClassID() == BASENODE_CLASS_ID)
        return static_cast<INode*>(t)->Name();
    return keyOf(static_cast<MtlBase*>(t));
}

// Writes one object per parameter block under the block's internal name, in the form fillPlugin()
// reads. Transient parameters are left out, as setParam() would refuse them.
json Writer::params(ReferenceMaker* obj) {
    json out = json::object();
    for (IParamBlock2* pb : ObjectParamBlocks(obj)) {
        json block = json::object();
        for (int i = 0; i < pb->GetDesc()->Count(); i++) {
            const ParamDef& d = pb->GetDesc()->ParamByIndex(i);
            if (d.flags & P_TRANSIENT)
                continue;
            const ParamRef p{pb, &d};
            json value;
            // Keys take precedence: a parameter that has some is written as its list of keys, and
            // any other as the single value it has.
            if (pb->NumKeys(d.id) > 0) {
                json keys = json::array();
                for (int k = 0; k < pb->NumKeys(d.id); k++) {
                    TimeValue t = 0;
                    PB2Value v;
                    pb->GetKey(d.id, k, t, v);
                    keys.push_back(
                        {{"frame", frameOf(t)}, {"value", d.isFloat() ? num(v.f) : vec(v.p)}});
                }
                value = {{"keys", keys}};
            } else if (d.type == TYPE_BOOL) {
                value = pb->GetInt(d.id) != 0;
            } else if (d.type == TYPE_INT) {
                value = pb->GetInt(d.id);
            } else if (d.isFloat()) {
                value = num(pb->GetFloat(d.id));
            } else if (d.type == TYPE_RGBA) {
                value = col(pb->GetColor(d.id));
            } else if (d.type == TYPE_POINT3) {
                value = vec(pb->GetPoint3(d.id));
            } else if (d.isString()) {
                value = pb->GetStr(d.id);
            } else {
                // What remains are the reference types: maps, materials and nodes. refValue()
                // writes them as names, or as null when the parameter is empty.
                ReferenceTarget* r = nullptr;
                Interval valid = FOREVER;
                pb->GetValue(d.id, 0, r, valid);
                value = refValue(r);
            }
            block[BlockParamKey(p)] = value;
        }
        out[pb->GetDesc()->InternalName()] = block;
    }
    return out;
}

// Writes an object in the general form that createPlugin() and fillPlugin() read: class name,
// parameter blocks, other references and its own saved bytes. The superclass is added where the
// reader cannot tell it from the place in the file.
json Writer::plugin(ReferenceTarget* obj, bool withSuperClass) {
    ClassDesc* cd = ClassDirectory::instance().find(obj->SuperClassID(), obj->ClassID());
    // Loading starts from the class name, so an object whose class the directory cannot name is
    // refused now and not when the file is read.
    if (!cd || !cd->ClassName()) {
        std::string cls;
        obj->GetClassName(cls);
        throw SaveError("the class of \"" + cls +
                        "\" is not in the class directory, so the "
                        "object could not be loaded again");
    }
    json out = {{"class", cd->ClassName()}};
    if (withSuperClass) {
        if (!superClassName(obj->SuperClassID()))
            throw SaveError(std::string("objects of class \"") + cd->ClassName() +
                            "\" cannot be stored as references");
        out["superclass"] = superClassName(obj->SuperClassID());
    }
    json ps = params(obj);
    if (!ps.empty())
        out["params"] = ps;
    json refs = json::array();
    for (int i = 0; i < obj->NumRefs(); i++) {
        ReferenceTarget* t = obj->GetReference(i);
        // Parameter blocks are already written under "params", and fillPlugin() refuses them here.
        // An empty slot gets no entry, so the index is stored with each one that does.
        if (!t || t->SuperClassID() == PARAMETER_BLOCK2_CLASS_ID)
            continue;
        const SClass_ID sc = t->SuperClassID();
        if (sc == TEXMAP_CLASS_ID)
            refs.push_back({{"index", i}, {"map", refValue(t)}});
        else if (sc == MATERIAL_CLASS_ID)
            refs.push_back({{"index", i}, {"material", refValue(t)}});
        else if (sc == BASENODE_CLASS_ID)
            refs.push_back({{"index", i}, {"node", refValue(t)}});
        else
            refs.push_back({{"index", i}, {"object", plugin(t, true)}});
    }
    if (!refs.empty())
        out["refs"] = refs;
    MemorySave save;
    // A class can fail by its answer, by a write error, or by leaving a chunk open. The last shows
    // as a depth other than 0 and would give bytes that do not read back in step.
    if (obj->Save(&save) != IO_OK || save.Failed() || save.CurChunkDepth() != 0)
        throw SaveError(std::string("an object of class \"") + cd->ClassName() +
                        "\" failed to save its data");
    if (!save.Bytes().empty())
        out["data"] = EncodeBase64(save.Bytes());
    return out;
}

json Writer::uv(UVGen& g) {
    const int t = g.GetTextureTiling();
    // In the JSON library a braced list whose entries are all pairs beginning with a string
    // becomes an object, and any other an array. So the outer braces make an object here, and {u,
    // v} makes an array of two.
    return {{"channel", g.GetMapChannel()},
            {"offset", {num(g.GetUOffs()), num(g.GetVOffs())}},
            {"tiling", {num(g.GetUScl()), num(g.GetVScl())}},
            {"angle", double(g.GetWAng()) * 180.0 / kPi},
            {"wrap", {(t & U_WRAP) != 0, (t & V_WRAP) != 0}},
            {"mirror", {(t & U_MIRROR) != 0, (t & V_MIRROR) != 0}}};
}

json Writer::map(Texmap* m) {
    json out;
    if (m->ClassID() == BMTEX_CLASS_ID) {
        auto* b = static_cast<BitmapTex*>(m);
        // The class name is spelt out because this branch does not go through plugin(). It has to
        // be a name createPlugin() finds in the class directory, or the saved file will not load.
        out = {{"class", "Bitmap"},
               {"filtering", nameOf(kFiltering, b->GetFilterType())},
               {"uv", uv(*b->GetTheUVGen())}};
        if (!b->GetMapName().empty())
            out["file"] = b->GetMapName();
    } else if (m->ClassID() == CHECKER_CLASS_ID) {
        auto* c = static_cast<Checker*>(m);
        out = {{"class", "Checker"},
               {"color1", acol(c->GetColor(0))},
               {"color2", acol(c->GetColor(1))},
               {"soften", num(c->GetSoften())},
               {"map1", refValue(c->GetSubTexmap(0))},
               {"map2", refValue(c->GetSubTexmap(1))},
               {"map1On", c->SubTexmapOn(0) != 0},
               {"map2On", c->SubTexmapOn(1) != 0},
               {"uv", uv(*c->GetTheUVGen())}};
    } else {
        out = plugin(m, false);
    }
    return out;
}

// The counterpart of fillMtl(): standard and multi-materials have readable keys and the rest go
// through plugin(). The name, id and gbufferId are added by write().
json Writer::material(Mtl* m) {
    json out;
    if (m->ClassID() == DMTL_CLASS_ID) {
        auto* s = static_cast<StdMat*>(m);
        out = {{"class", "Standard"},
               {"ambient", col(s->GetAmbient())},
               {"diffuse", col(s->GetDiffuse())},
               {"specular", col(s->GetSpecular())},
               {"filter", col(s->GetFilter(0))},
               {"glossiness", num(s->GetShininess())},
               {"specularLevel", num(s->GetShinStr())},
               {"opacity", num(s->GetOpacity(0))},
               {"selfIllum", num(s->GetSelfIllum())},
               {"ior", num(s->GetIOR(0))},
               {"transparency", nameOf(kTransparency, s->GetTransparencyType())},
               {"twoSided", s->GetTwoSided()},
               {"faceMap", s->GetFaceMap()}};
        json maps = json::object();
        // All slots are written, including those without a map, so that amounts and switches set
        // on an empty slot come back.
        for (int slot = 0; slot < STD_NUM_MAPS; slot++)
            maps[kStdSlots[slot]] = {{"map", refValue(s->GetSubTexmap(slot))},
                                     {"amount", num(s->GetTexmapAmt(slot, 0))},
                                     {"on", s->MapEnabled(slot)}};
        out["maps"] = maps;
    } else if (m->ClassID() == MULTI_CLASS_ID) {
        auto* mm = static_cast<MultiMtl*>(m);
        json slots = json::array();
        // Empty slots are written with a null material, since the position in the list is the slot
        // number.
        for (int i = 0; i < mm->NumSubMtls(); i++)
            slots.push_back({{"material", refValue(mm->GetSubMtl(i))},
                             {"name", mm->GetSubMtlSlotName(i)},
                             {"on", mm->SubMtlEnabled(i)}});
        out = {{"class", "Multi/Sub-Object"}, {"slots", slots}};
    } else {
        out = plugin(m, false);
    }
    return out;
}

// The counterpart of Reader::track(): without keys the constant alone is written, else an object
// with the list. `value` turns a track value into JSON and does any change of units.
template <class T, class F> json Writer::track(const KeyTrack<T>& t, F value) {
    if (t.NumKeys() == 0)
        return value(t.Value(0));
    json keys = json::array();
    for (int k = 0; k < t.NumKeys(); k++)
        keys.push_back({{"frame", frameOf(t.GetKey(k).time)}, {"value", value(t.GetKey(k).value)}});
    return {{"keys", keys}};
}

json Writer::mesh(Mesh& m) {
    // `get` answers a pointer to the three indices of face i, which lets geometry faces and map
    // faces share the loop.
    auto faceList = [](size_t n, auto get) {
        json out = json::array();
        for (size_t i = 0; i < n; i++) {
            const DWORD* v = get(i);
            out.push_back({v[0], v[1], v[2]});
        }
        return out;
    };
    json verts = json::array();
    for (const Point3& p : m.verts)
        verts.push_back(vec(p));
    json out = {{"type", "mesh"},
                {"vertices", verts},
                {"faces", faceList(m.faces.size(), [&](size_t i) { return m.faces[i].v; })}};
    // The three lists are built along with the faces but written only when some entry differs from
    // the default: smoothing 0, material id 0, flags EDGE_ALL. Leaving one out relies on new faces
    // starting with these same values when the mesh is read.
    json smoothing = json::array(), ids = json::array(), flags = json::array();
    bool anySmoothing = false, anyId = false, anyFlags = false;
    for (const Face& f : m.faces) {
        smoothing.push_back(f.smGroup);
        ids.push_back(f.getMatID());
        flags.push_back(f.flags & 0xFFFF);
        anySmoothing |= f.smGroup != 0;
        anyId |= f.getMatID() != 0;
        anyFlags |= (f.flags & 0xFFFF) != EDGE_ALL;
    }
    if (anySmoothing)
        out["smoothing"] = smoothing;
    if (anyId)
        out["materialIds"] = ids;
    if (anyFlags)
        out["faceFlags"] = flags;
    json maps = json::array();
    // The channel number is stored with each entry, so unused channels can be skipped without
    // shifting the others.
    for (int ch = 0; ch < m.getNumMaps(); ch++) {
        if (!m.mapSupport(ch))
            continue;
        json tv = json::array();
        for (int i = 0; i < m.getNumMapVerts(ch); i++)
            tv.push_back(vec(m.mapVerts(ch)[i]));
        maps.push_back(
            {{"channel", ch}, {"vertices", tv}, {"faces", faceList(m.faces.size(), [&](size_t i) {
                                                     return m.mapFaces(ch)[i].t;
                                                 })}});
    }
    if (!maps.empty())
        out["maps"] = maps;
    return out;
}

json Writer::camera(GenCamera* c) {
    CameraState cs;
    Interval valid = FOREVER;
    // The camera is written as it stands at time 0. The validity interval is needed for the call
    // and not used afterwards.
    c->EvalCameraState(0, valid, &cs);
    return {{"type", "camera"},
            {"targeted", c->IsTargeted()},
            {"fov", double(cs.fov) * 180.0 / kPi},
            {"ortho", cs.isOrtho != 0},
            {"targetDistance", num(cs.tdist)},
            {"horizonLine", cs.horzLine != 0},
            {"manualClip", cs.manualClip != 0},
            {"near", num(cs.hither)},
            {"far", num(cs.yon)},
            {"envNear", num(cs.nearRange)},
            {"envFar", num(cs.farRange)}};
}

json Writer::light(GenLight* l) {
    LightState ls;
    Interval valid = FOREVER;
    // As with the camera, the state at time 0 is what gets written. The target distance, the
    // switch and the shadow generator are asked from the light itself.
    l->EvalLightState(0, valid, &ls);
    json out = {
        {"type", "light"},
        {"kind", nameOf(kLightKinds, l->Kind())},
        {"on", l->GetUseLight() != 0},
        {"color", col(ls.color)},
        {"intensity", num(ls.intens)},
        {"hotspot", num(ls.hotsize)},
        {"falloff", num(ls.fallsize)},
        {"overshoot", ls.overshoot != 0},
        {"shape", nameOf(kSpotShapes, ls.shape)},
        {"aspect", num(ls.aspect)},
        {"targetDistance", num(l->GetTDist(0))},
        {"nearAtten",
         {{"use", ls.useNearAtten != 0},
          {"start", num(ls.nearAttenStart)},
          {"end", num(ls.nearAttenEnd)}}},
        {"farAtten",
         {{"use", ls.useAtten != 0}, {"start", num(ls.attenStart)}, {"end", num(ls.attenEnd)}}},
        {"decay", nameOf(kDecays, ls.decayType)},
        {"decayRadius", num(ls.decayRadius)},
        {"shadow", ls.shadow != 0},
        {"affectDiffuse", ls.affectDiffuse != 0},
        {"affectSpecular", ls.affectSpecular != 0},
        {"ambientOnly", ls.ambientOnly != 0}};
    if (ShadowType* s = l->GetShadowGenerator())
        out["shadowType"] = plugin(s, false);
    // Node names suffice here because write() has made sure that they are unique. The flags are
    // written even when the list is empty.
    const ExclList& ex = l->GetExclusionList();
    json nodes = json::array();
    for (int i = 0; i < ex.Count(); i++)
        nodes.push_back(ex[i]->Name());
    out["exclusion"] = {{"nodes", nodes},
                        {"include", ex.TestFlag(NT_INCLUDE) != 0},
                        {"illumination", ex.TestFlag(NT_AFFECT_ILLUM) != 0},
                        {"shadowCasting", ex.TestFlag(NT_AFFECT_SHADOWCAST) != 0}};
    return out;
}

// Writes the base object in the form of its type and then adds the modifiers. A mesh that was read
// from an OBJ file is a TriObject like any other, so it is written with its own vertices and
// faces, no longer as a file name.
json Writer::object(Object* o) {
    if (!o)
        return nullptr;
    auto* derived = dynamic_cast<IDerivedObject*>(o);
    Object* base = derived ? derived->GetObjRef() : o;
    json out;
    // The built-in types are recognised by class id and by C++ type together: the id rules out
    // other classes derived from them, the cast makes the field access valid. What matches neither
    // these nor a camera or light goes to plugin().
    const Class_ID id = base ? base->ClassID() : Class_ID();
    auto withUV = [](json j, SimpleObject* s) {
        j["generateUV"] = s->GetGenUVW() != 0;
        return j;
    };
    if (!base) {
        throw SaveError("a modified object has no base object");
    } else if (id == triObjectClassID && dynamic_cast<TriObject*>(base)) {
        out = mesh(static_cast<TriObject*>(base)->mesh);
    } else if (id == BOXOBJ_CLASS_ID && dynamic_cast<BoxObject*>(base)) {
        auto* b = static_cast<BoxObject*>(base);
        out = withUV({{"type", "box"},
                      {"length", num(b->length)},
                      {"width", num(b->width)},
                      {"height", num(b->height)},
                      {"segments", {b->lsegs, b->wsegs, b->hsegs}}},
                     b);
    } else if (id == PARTICLE_CLASS_ID && dynamic_cast<ParticleObject*>(base)) {
        json list = json::array();
        for (const ParticleObject::Particle& q : static_cast<ParticleObject*>(base)->particles)
            list.push_back({{"position", vec(q.position)},
                            {"velocity", vec(q.velocity)},
                            {"size", num(q.size)}});
        out = {{"type", "particles"}, {"particles", list}};
    } else if (id == SPHERE_CLASS_ID && dynamic_cast<SphereObject*>(base)) {
        auto* s = static_cast<SphereObject*>(base);
        out = withUV({{"type", "sphere"},
                      {"radius", num(s->radius)},
                      {"segments", s->segments},
                      {"smooth", s->smooth}},
                     s);
    } else if (id == PLANE_CLASS_ID && dynamic_cast<PlaneObject*>(base)) {
        auto* p = static_cast<PlaneObject*>(base);
        out = withUV({{"type", "plane"},
                      {"length", num(p->length)},
                      {"width", num(p->width)},
                      {"segments", {p->lsegs, p->wsegs}}},
                     p);
    } else if (id == CYLINDER_CLASS_ID && dynamic_cast<CylinderObject*>(base)) {
        auto* c = static_cast<CylinderObject*>(base);
        out = withUV({{"type", "cylinder"},
                      {"radius", num(c->radius)},
                      {"height", num(c->height)},
                      {"segments", {c->sides, c->hsegs}},
                      {"smooth", c->smooth}},
                     c);
    } else if (auto* cam = dynamic_cast<GenCamera*>(base)) {
        out = camera(cam);
    } else if (auto* l = dynamic_cast<GenLight*>(base)) {
        out = light(l);
    } else {
        out = plugin(base, true);
        // Added to the general form because readObject() chooses its branch by "type".
        out["type"] = "plugin";
    }
    // A wrapper without modifiers leaves no trace in the file, and the object is read back
    // unwrapped.
    if (derived && derived->NumModifiers() > 0) {
        json mods = json::array();
        for (int i = 0; i < derived->NumModifiers(); i++) {
            Modifier* m = derived->GetModifier(i);
            json mj = plugin(m, false);
            // World-space modifiers carry a flag instead of a superclass name; the reader takes
            // its absence to mean the other kind.
            if (m->SuperClassID() == WSM_CLASS_ID)
                mj["worldSpace"] = true;
            mj["enabled"] = m->IsEnabled();
            mods.push_back(mj);
        }
        out["modifiers"] = mods;
    }
    return out;
}

json Writer::nodeObject(INode* n) {
    Object* o = n->GetObjectRef();
    if (!o)
        return nullptr;
    // Sharing is judged by address: two nodes with the same object reference stay tied after
    // loading, while two equal but separate objects are both written in full.
    if (auto it = writtenObjects_.find(o); it != writtenObjects_.end())
        return {{"type", "instance"}, {"of", it->second}};
    json out = object(o);
    // Recorded in writing order, parents before children, which is also the order in which
    // readNode() creates nodes. The name given as "of" therefore belongs to a node the reader
    // already has.
    writtenObjects_.emplace(o, n->Name());
    return out;
}

// Writes nearly all properties whether or not they have their default value, so a file does not
// depend on the defaults of the host that reads it. The user properties, the target and the
// children are left out when there are none.
json Writer::node(INode* n) {
    auto point = [](const Point3& p) { return vec(p); };
    auto degrees = [](const Point3& r) {
        return json::array(
            {double(r.x) * 180.0 / kPi, double(r.y) * 180.0 / kPi, double(r.z) * 180.0 / kPi});
    };
    auto scalar = [](float f) { return num(f); };
    const DWORD wc = n->GetWireColor();
    json out = {{"name", n->Name()},
                {"object", nodeObject(n)},
                {"material", refValue(n->GetMtl())},
                {"position", track(n->PositionTrack(), point)},
                {"rotation", track(n->RotationTrack(), degrees)},
                {"scale", track(n->ScaleTrack(), point)},
                {"offset",
                 {{"position", vec(n->GetObjOffsetPos())},
                  {"rotation", degrees(n->GetObjOffsetRot())},
                  {"scale", vec(n->GetObjOffsetScale())}}},
                {"visibility", track(n->VisibilityTrack(), scalar)},
                {"inheritVisibility", n->GetInheritVisibility() != 0},
                {"imageBlur", track(n->ImageBlurMultiplierTrack(), scalar)},
                {"renderable", n->Renderable() != 0},
                {"primaryVisibility", n->GetPrimaryVisibility() != 0},
                {"secondaryVisibility", n->GetSecondaryVisibility() != 0},
                {"castShadows", n->CastShadows() != 0},
                {"receiveShadows", n->RcvShadows() != 0},
                {"applyAtmospherics", n->ApplyAtmospherics() != 0},
                {"gbufferId", n->GetGBufID()},
                {"wireColor", {wc & 0xFF, (wc >> 8) & 0xFF, (wc >> 16) & 0xFF}},
                {"hidden", n->IsHidden() != 0},
                {"frozen", n->IsFrozen() != 0},
                {"selected", n->Selected() != 0},
                {"groupHead", n->IsGroupHead() != 0},
                {"groupMember", n->IsGroupMember() != 0}};
    if (!n->UserPropBuffer().empty())
        out["userProps"] = n->UserPropBuffer();
    if (n->GetTarget())
        out["target"] = n->GetTarget()->Name();
    if (n->NumberOfChildren() > 0) {
        json children = json::array();
        // The node's own object was written above, before this recursion, so a child that shares
        // it finds it recorded.
        for (int i = 0; i < n->NumberOfChildren(); i++)
            children.push_back(node(n->GetChildNode(i)));
        out["children"] = children;
    }
    return out;
}

json Writer::write() {
    // Every node that something refers to by name must be the only one of its name.
    std::map<std::string, int> names;
    for (INode* n : doc_.scene().AllNodes())
        names[n->Name()]++;
    // Stricter than loading, which accepts repeated names until something refers to one. Here any
    // repetition ends the save.
    for (auto& [name, count] : names)
        if (count > 1)
            throw SaveError("several nodes are called \"" + name + "\"; node names must be unique");

    // Gathering starts with the library, so its entries come first in their order, each followed
    // by what it uses. Then come the environment map, the nodes and the renderer, which add what
    // the library does not list.
    for (Mtl* m : doc_.materials())
        gather(m);
    for (Texmap* m : doc_.maps())
        gather(m);
    gather(doc_.environmentMap());
    for (int i = 0; i < doc_.root()->NumberOfChildren(); i++)
        gatherNode(doc_.root()->GetChildNode(i));
    gatherRefs(doc_.renderer());
    // Has to stand between gathering and writing: the number of equal names must be known before a
    // key is chosen, and all references below are written as keys.
    assignKeys();

    json out = {{"orvoScene", SceneFile::kVersion}};
    json maps = json::array();
    for (Texmap* m : maps_) {
        json j = map(m);
        j["name"] = m->GetName();
        // The id appears only where the name cannot serve as the key. Reader::entryKey() prefers
        // it, while the name shown to users comes back unchanged.
        if (keyOf(m) != m->GetName())
            j["id"] = keyOf(m);
        if (m->GetGBufID())
            j["gbufferId"] = m->GetGBufID();
        maps.push_back(j);
    }
    json mtls = json::array();
    for (Mtl* m : mtls_) {
        json j = material(m);
        j["name"] = m->GetName();
        if (keyOf(m) != m->GetName())
            j["id"] = keyOf(m);
        if (m->GetGBufID())
            j["gbufferId"] = m->GetGBufID();
        mtls.push_back(j);
    }
    json nodes = json::array();
    // The root itself is not written. Its children make up the top-level list, which the reader
    // creates with a null parent.
    for (int i = 0; i < doc_.root()->NumberOfChildren(); i++)
        nodes.push_back(node(doc_.root()->GetChildNode(i)));
    out["maps"] = maps;
    out["materials"] = mtls;
    out["nodes"] = nodes;
    const RenderSettings& rs = doc_.render();
    json render = {{"width", rs.width},
                   {"height", rs.height},
                   {"frames", {rs.frameStart, rs.frameEnd}},
                   {"background", col(rs.background)},
                   {"ambient", col(rs.ambient)},
                   {"globalLightLevel", col(rs.globalLightLevel)}};
    // An empty name means the first camera found, which the reader gets by default when the key is
    // missing.
    if (!rs.camera.empty())
        render["camera"] = rs.camera;
    if (doc_.environmentMap())
        render["environment"] = keyOf(doc_.environmentMap());
    if (doc_.renderer())
        render["renderer"] = plugin(doc_.renderer(), false);
    out["render"] = render;
    if (!doc_.scene().NamedSelSets().empty()) {
        json sets = json::array();
        for (const NamedSelectionSet& set : doc_.scene().NamedSelSets()) {
            json members = json::array();
            for (INode* n : set.nodes)
                members.push_back(n->Name());
            sets.push_back({{"name", set.name}, {"nodes", members}});
        }
        out["selectionSets"] = sets;
    }
    return out;
}

// JSON parsing that refuses an object with the same key twice, which a plain parse would
// resolve silently by dropping all but one of the values.
json parseRejectingDuplicateKeys(const std::string& text) {
    struct Level {
        // Tells whether the level is an array, located by `index`, or an object, located by `key`.
        bool array = false;
        size_t index = 0; // arrays: elements started so far
        std::string key;  // objects: the key being read
        // The keys seen so far in this object. They belong to the level, so the same key may occur
        // again in a nested or neighbouring object.
        std::set<std::string> keys;
    };
    std::vector<Level> stack;
    // JSON pointer of where the parser is; `innermost` is the element being read (an array's
    // index counts an element once its value is complete).
    auto pointer = [&stack](size_t levels, bool innermostPending) {
        std::string ptr;
        for (size_t i = 0; i < levels; i++) {
            // The index counts elements already started, so the current one is index - 1. A number
            // that cannot be parsed never counts as started, and the index itself is then right:
            // in [1, 1e400] one element has started when the second fails, which gives "/1".
            const bool pending = innermostPending && i + 1 == levels;
            ptr += "/" + (stack[i].array ? std::to_string(stack[i].index - (pending ? 0 : 1))
                                         : stack[i].key);
        }
        return ptr;
    };
    // Called for every value, array or object that begins, before a new level is pushed, so that
    // the count goes to the array that contains it. Inside an object it does nothing.
    auto elementStarts = [&stack] {
        if (!stack.empty() && stack.back().array)
            stack.back().index++;
    };
    json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            elementStarts();
            stack.emplace_back().array = false;
            break;
        case json::parse_event_t::array_start:
            elementStarts();
            stack.emplace_back().array = true;
            break;
        case json::parse_event_t::key: {
            const std::string key = parsed.get<std::string>();
            // The innermost level is left out of the path because its stored key is the previous
            // one. In [1, {"a": 1, "a": 2}] the array has started two elements, so its part is
            // "/1", and with the repeated key the message names "/1/a".
            if (!stack.back().keys.insert(key).second) {
                throw LoadError(pointer(stack.size() - 1, false) + "/" + key +
                                ": expected each key once in an object (\"" + key +
                                "\" appears twice)");
            }
            stack.back().key = key;
            break;
        }
        case json::parse_event_t::value:
            elementStarts();
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            stack.pop_back();
            break;
        }
        // Keeps the value: the callback only watches, and answering false would drop it from the
        // result.
        return true;
    };
    try {
        return json::parse(text, check);
    } catch (const json::out_of_range& e) {
        // A number the parser cannot hold (such as 1e400): say where it is.
        std::string what = e.what();
        // The library opens its messages with a tag in brackets, such as
        // "[json.exception.out_of_range.406] "; the text after it is what a user can read.
        if (auto p = what.find("] "); p != std::string::npos)
            what = what.substr(p + 2);
        throw LoadError(pointer(stack.size(), true) +
                        ": expected a number within the range of a double (" + what + ")");
    }
}

} // namespace

// Reads at most kMaxFileBytes and passes the text to parse(). Relative names in the scene start at
// the folder of the scene file, not at the current directory.
SceneLoadResult SceneFile::load(const fs::path& file) {
    std::string text;
    if (std::error_code ec = platform::readFile(file, text, kMaxFileBytes))
        return {nullptr, file.string() + ": cannot be read: " + platform::fileErrorText(ec)};
    return parse(text, file.string(), file.parent_path());
}

SceneLoadResult SceneFile::parse(const std::string& text, const std::string& name,
                                 const fs::path& baseDir) {
    json root;
    try {
        // Parsing has a try block of its own because its errors lack the scene's name, which is
        // put in front here. Those thrown by the Reader already begin with it.
        root = parseRejectingDuplicateKeys(text);
    } catch (const LoadError& e) {
        return {nullptr, name + ": " + e.what()};
    } catch (const json::parse_error& e) {
        std::string what = e.what();
        if (auto p = what.find("] "); p != std::string::npos)
            what = what.substr(p + 2);
        // This handler has to come before the one for json::exception, its base class, which would
        // otherwise take the error with the library's tag still in the text.
        return {nullptr, name + ": not valid JSON: " + what};
    } catch (const json::exception& e) {
        return {nullptr, name + ": not valid JSON: " + e.what()};
    }
    try {
        Reader reader(name, baseDir);
        // Success is a document with an empty error; each failure is a null document with a
        // message.
        return {reader.read(root), {}};
    } catch (const LoadError& e) {
        return {nullptr, e.what()};
    } catch (const json::exception& e) {
        return {nullptr, name + ": cannot be read: " + e.what()};
    }
}

std::string SceneFile::toText(SceneDocument& doc) {
    // Indented by two spaces and ended with a newline. A document that cannot be stored throws
    // SaveError out of this call.
    return Writer(doc).write().dump(2) + "\n";
}

std::string SceneFile::save(SceneDocument& doc, const fs::path& file) {
    std::string text;
    try {
        // The whole text is made before the file is touched, so a document that is refused leaves
        // an existing file as it was.
        text = toText(doc);
    } catch (const SaveError& e) {
        return file.string() + ": not saved: " + e.what();
    }
    // An empty answer means success; otherwise the text tells apart a document that could not be
    // stored and a file that could not be written.
    if (std::error_code ec = platform::writeFileAtomically(file, text))
        return file.string() + ": cannot be written: " + platform::fileErrorText(ec);
    return {};
}
