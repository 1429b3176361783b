#pragma once
// Parameter-block descriptors: the declaration of a class's parameters, once per class.
//
// A plug-in declares each block of its class as a static ParamBlockDesc2 built when the
// library loads; the descriptor registers itself with its class descriptor (ClassDesc2), and
// the blocks (IParamBlock2, ParamBlock2.h) made from it hold the values. A declaration is a
// readable table:
//
//     static ParamBlockDesc2 desc(0, "Params", LocalName(5), &classDesc,
//                                 P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 115, LocalName(5));
//     desc.addParam(ParamDef::Rgb(1, "diffuse").animatable().def(Color(0.5f, 0.5f, 0.5f))
//                       .ui(colorSwatch(631)))
//         .addParam(ParamDef::Float(3, "reflection_glossiness").animatable().def(1.0)
//                       .range(0, 1).ui(spinner(333, 335, kSpinnerAutoScale)))
//         .addParam(ParamDef::Int(42, "imageSampler_type").def(0).range(0, 2)
//                       .ui(radio({454, 456, 458})));
//
// The order of addParam is the parameter's index. Declarations are checked as they are
// added: a parameter that would break a block (an id used twice, a flag its type cannot
// carry, a range upside down, a default outside its range, a control that cannot show its
// type) is left out, and the reason is kept in errors() and written to the debug output, so
// that a plug-in's own test can insist on an empty list. Nothing is thrown at library load.
//
// The control descriptions are data only: the parameter maps of the dialogs read them.
// Descriptors are not owned by their class descriptor; they live as long as the library.
// They are read from any thread once built and changed only while they are built.

#include <string>
#include <utility>
#include <vector>

#include "host/core/Color.h"
#include "host/core/Point.h"
#include "host/core/Time.h"

class ClassDesc2;
class ReferenceMaker;
class ReferenceTarget;

using BlockID = short;
using ParamID = short;

// Parameter types. The numbers are stored with saved blocks.
enum ParamType2 : int {
    TYPE_FLOAT = 0,
    TYPE_INT = 1,
    TYPE_RGBA = 2,      // a colour, three floats without alpha
    TYPE_POINT3 = 3,
    TYPE_BOOL = 4,      // an int 0 or 1
    TYPE_ANGLE = 5,     // a float in radians
    TYPE_PCNT_FRAC = 6, // a float percentage, stored as declared (100 is all)
    TYPE_STRING = 7,
    TYPE_FILENAME = 8,
    TYPE_TEXMAP = 9,    // a reference to a texture map
    TYPE_MTL = 10,      // a reference to a material
    TYPE_INODE = 11,    // a reference to a scene node
};

// Descriptor flags.
constexpr int P_AUTO_CONSTRUCT = 0x2;  // the class descriptor makes the block with the object
constexpr int P_AUTO_UI = 0x4;         // the host builds the block's rollout from the controls

// Parameter flags.
constexpr int P_ANIMATABLE = 0x01;  // may carry keys; float, angle, percent, colour, point only
constexpr int P_TRANSIENT = 0x02;   // kept in memory, never saved (its accessor has the value)
constexpr int P_OWNERS_REF = 0x04;  // a map, material or node held by the owner, not the block

// The step of a spinner that the spinner chooses itself.
constexpr float kSpinnerAutoScale = -1.0f;

// A name shown to the user: a string of the plug-in's string table, or a text. A string id
// of 0 means none.
struct LocalName {
    int stringId = 0;
    std::string text;
    LocalName() = default;
    explicit LocalName(int id) : stringId(id) {}
    explicit LocalName(std::string t) : text(std::move(t)) {}
    bool empty() const { return stringId == 0 && text.empty(); }
    bool operator==(const LocalName&) const = default;
};

// A parameter's value whatever its type: ints and bools in i, floats in f, colours and
// points in p (r, g, b as x, y, z), strings in s, maps, materials and nodes in r.
struct PB2Value {
    int i = 0;
    float f = 0.0f;
    Point3 p;
    std::string s;
    ReferenceTarget* r = nullptr;
};

// Hooks a class can attach to a parameter to see or change each read and write. Get runs
// after the value is taken from the block and may replace it and narrow `valid`; Set runs
// before the value is stored and may change what is stored. `tabIndex` is always 0 (no
// parameter is a table).
class PBAccessor {
public:
    virtual ~PBAccessor() = default;
    virtual void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t,
                     Interval& valid) {
        (void)v; (void)owner; (void)id; (void)tabIndex; (void)t; (void)valid;
    }
    virtual void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) {
        (void)v; (void)owner; (void)id; (void)tabIndex; (void)t;
    }
};

// The control that shows a parameter in its rollout.
enum class ParamUIKind {
    None,
    Spinner,        // controls: edit, spinner
    CheckBox,
    Radio,          // controls: one per button; values: what each button stands for
    ColorSwatch,
    MapButton,
    MtlButton,
    NodeButton,     // picks a scene node
    FileOpenButton,
    FileSaveButton,
    EditBox,
};

enum class SpinnerType { Auto, Int, Float };  // Auto: by the parameter's type

struct ParamUI {
    ParamUIKind kind = ParamUIKind::None;
    std::vector<int> controls;
    std::vector<int> values;
    SpinnerType spinnerType = SpinnerType::Auto;
    float scale = kSpinnerAutoScale;
    int tooltip = 0;  // string id of the control's tooltip, 0 for none

    ParamUI& tip(int stringId) {
        tooltip = stringId;
        return *this;
    }
};

ParamUI spinner(int editId, int spinId, float scale = kSpinnerAutoScale,
                SpinnerType type = SpinnerType::Auto);
ParamUI checkBox(int id);
// Buttons listed with their values; with no values the buttons stand for 0, 1, 2, ...
ParamUI radio(std::vector<int> buttonIds, std::vector<int> values = {});
ParamUI colorSwatch(int id);
ParamUI mapButton(int id);
ParamUI mtlButton(int id);
ParamUI nodeButton(int id);
ParamUI fileOpenButton(int id);
ParamUI fileSaveButton(int id);
ParamUI editBox(int id);

// One parameter's declaration. Built with the named constructors and the chained setters;
// read by the blocks and the dialogs.
struct ParamDef {
    ParamID id = -1;
    std::string internalName;
    ParamType2 type = TYPE_INT;
    int flags = 0;
    LocalName localName;
    PB2Value defaultValue;
    bool hasRange = false;
    double rangeMin = 0.0;
    double rangeMax = 0.0;
    PBAccessor* accessor = nullptr;  // not owned
    int ownersRefIndex = -1;         // the owner's reference that holds it (P_OWNERS_REF)
    ParamUI uiDesc;
    // Further descriptor tags with their argument, kept for the dialogs that read them.
    std::vector<std::pair<int, int>> tags;

    static ParamDef Make(ParamID id, std::string name, ParamType2 type) {
        ParamDef d;
        d.id = id;
        d.internalName = std::move(name);
        d.type = type;
        return d;
    }
    static ParamDef Int(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_INT); }
    static ParamDef Bool(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_BOOL); }
    static ParamDef Float(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_FLOAT); }
    static ParamDef Angle(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_ANGLE); }
    static ParamDef Percent(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_PCNT_FRAC); }
    static ParamDef Rgb(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_RGBA); }
    static ParamDef Point(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_POINT3); }
    static ParamDef String(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_STRING); }
    static ParamDef Filename(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_FILENAME); }
    static ParamDef Texmap(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_TEXMAP); }
    static ParamDef Mtl(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_MTL); }
    static ParamDef Node(ParamID id, std::string name) { return Make(id, std::move(name), TYPE_INODE); }

    // Defaults; one that does not fit the type is reported when the parameter is added.
    ParamDef& def(int v);
    ParamDef& def(double v);
    ParamDef& def(const Color& c);
    ParamDef& def(const Point3& p);
    ParamDef& def(std::string s);
    ParamDef& def(const char* s) { return def(std::string(s ? s : "")); }

    ParamDef& range(double lo, double hi);
    ParamDef& animatable() { flags |= P_ANIMATABLE; return *this; }
    ParamDef& transient() { flags |= P_TRANSIENT; return *this; }
    ParamDef& ownersRef(int refIndex) {
        flags |= P_OWNERS_REF;
        ownersRefIndex = refIndex;
        return *this;
    }
    ParamDef& local(int stringId) { localName = LocalName(stringId); return *this; }
    ParamDef& local(std::string text) { localName = LocalName(std::move(text)); return *this; }
    ParamDef& withAccessor(PBAccessor* a) { accessor = a; return *this; }
    ParamDef& ui(ParamUI u) { uiDesc = std::move(u); return *this; }
    ParamDef& tag(int id, int argument) { tags.emplace_back(id, argument); return *this; }
    // The argument of a tag, or `otherwise` when the parameter does not carry it.
    int tagArgument(int id, int otherwise = 0) const {
        for (const auto& [t, a] : tags)
            if (t == id)
                return a;
        return otherwise;
    }

    bool isInt() const { return type == TYPE_INT || type == TYPE_BOOL; }
    bool isFloat() const {
        return type == TYPE_FLOAT || type == TYPE_ANGLE || type == TYPE_PCNT_FRAC;
    }
    bool isTriple() const { return type == TYPE_RGBA || type == TYPE_POINT3; }
    bool isString() const { return type == TYPE_STRING || type == TYPE_FILENAME; }
    bool isReference() const {
        return type == TYPE_TEXMAP || type == TYPE_MTL || type == TYPE_INODE;
    }

    // Which def() was used, so that a default of the wrong kind is reported on add.
    enum class DefaultKind { None, Int, Float, Triple, String };
    DefaultKind defaultKind = DefaultKind::None;
};

class ParamBlockDesc2 {
public:
    // Registers with `cd` (when given). `refIndex` is the owner's reference that holds
    // the block (-1 for none); `dialogId` the rollout's dialog resource (0 for none).
    ParamBlockDesc2(BlockID id, std::string internalName, LocalName localName, ClassDesc2* cd,
                    int flags, int refIndex = -1, int dialogId = 0, LocalName title = {});
    ParamBlockDesc2(const ParamBlockDesc2&) = delete;
    ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

    // Adds a parameter at the next index after checking it (see the header comment).
    ParamBlockDesc2& addParam(ParamDef def);

    BlockID ID() const { return id_; }
    const std::string& InternalName() const { return internalName_; }
    const LocalName& GetLocalName() const { return localName_; }
    ClassDesc2* GetClassDesc() const { return cd_; }
    int Flags() const { return flags_; }
    int RefNo() const { return refIndex_; }
    int DialogID() const { return dialogId_; }
    const LocalName& Title() const { return title_; }

    int Count() const { return int(params_.size()); }
    // Index of a parameter id, -1 when the block has none.
    int IDtoIndex(ParamID id) const;
    ParamID IndexToID(int index) const;
    const ParamDef* GetParamDef(ParamID id) const;
    const ParamDef& ParamByIndex(int index) const { return params_[size_t(index)]; }
    // Number of parameters whose reference the block holds, and the block reference index
    // of a parameter (-1 for one that is not a block reference).
    int NumBlockRefs() const { return numBlockRefs_; }
    int BlockRefIndex(int paramIndex) const { return blockRef_[size_t(paramIndex)]; }
    int ParamIndexOfBlockRef(int refIndex) const;

    // Declaration problems, in the order found.
    const std::vector<std::string>& errors() const { return errors_; }

private:
    void reject(const ParamDef& def, const std::string& why);

    BlockID id_;
    std::string internalName_;
    LocalName localName_;
    ClassDesc2* cd_;
    int flags_;
    int refIndex_;
    int dialogId_;
    LocalName title_;
    std::vector<ParamDef> params_;
    std::vector<int> blockRef_;
    int numBlockRefs_ = 0;
    std::vector<std::string> errors_;
};
