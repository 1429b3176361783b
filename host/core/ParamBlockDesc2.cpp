/*
 * Builds the declaration tables of parameter blocks and checks them as they grow. The control
 * helpers and the chained setters of ParamDef only store what they are given; the checks wait
 * until addParam receives the finished declaration. addParam then either appends it or records one
 * reason through reject. The parameter list and the list of block reference numbers grow together,
 * so one index serves both, and the lookups at the end translate between ids, indices and
 * reference numbers.
 */
#include "host/core/ParamBlockDesc2.h"

#include <cmath>

#include "host/core/ClassDesc.h"
#include "host/core/HostDebug.h"

namespace {

ParamUI control(ParamUIKind kind, std::vector<int> ids) {
    ParamUI u;
    u.kind = kind;
    u.controls = std::move(ids);
    return u;
}

// Whether a control of this kind can show a parameter of this declaration.
bool controlFits(const ParamDef& d) {
    switch (d.uiDesc.kind) {
    case ParamUIKind::None:
        return true;
    case ParamUIKind::Spinner:
        return d.isInt() || d.isFloat();
    case ParamUIKind::CheckBox:
    case ParamUIKind::Radio:
        return d.isInt();
    case ParamUIKind::ColorSwatch:
        return d.isTriple();
    case ParamUIKind::MapButton:
        return d.type == TYPE_TEXMAP;
    case ParamUIKind::MtlButton:
        return d.type == TYPE_MTL;
    case ParamUIKind::NodeButton:
        return d.type == TYPE_INODE;
    case ParamUIKind::FileOpenButton:
    case ParamUIKind::FileSaveButton:
    case ParamUIKind::EditBox:
        return d.isString();
    }
    // Reached only by a kind outside the enumeration, which counts as a misfit.
    return false;
}

// An int default suits a float parameter because it converts to a float. The reverse is refused:
// def(double) fills only the float field, so an int parameter would still read 0.
bool defaultFits(const ParamDef& d) {
    using K = ParamDef::DefaultKind;
    switch (d.defaultKind) {
    case K::None:
        return true;
    case K::Int:
        return d.isInt() || d.isFloat();
    case K::Float:
        return d.isFloat();
    case K::Triple:
        return d.isTriple();
    case K::String:
        return d.isString();
    }
    return false;
}

// The bounds are inclusive. A parameter with a range but no def() is tested with its initial zero,
// so range(1, 10) alone is refused. A colour or point needs all three components inside.
bool defaultInRange(const ParamDef& d) {
    if (!d.hasRange)
        return true;
    // A NaN default fails both comparisons and so counts as outside.
    auto in = [&](double v) { return v >= d.rangeMin && v <= d.rangeMax; };
    if (d.isInt())
        return in(d.defaultValue.i);
    if (d.isFloat())
        return in(d.defaultValue.f);
    if (d.isTriple())
        return in(d.defaultValue.p.x) && in(d.defaultValue.p.y) && in(d.defaultValue.p.z);
    return true;
}

}  // namespace

ParamUI spinner(int editId, int spinId, float scale, SpinnerType type) {
    ParamUI u = control(ParamUIKind::Spinner, {editId, spinId});
    u.scale = scale;
    u.spinnerType = type;
    return u;
}
ParamUI checkBox(int id) { return control(ParamUIKind::CheckBox, {id}); }
// The numbering must come before buttonIds is moved into the control, since the loop reads its
// size. A values list of another length is kept here and refused by addParam.
ParamUI radio(std::vector<int> buttonIds, std::vector<int> values) {
    if (values.empty())
        for (size_t i = 0; i < buttonIds.size(); i++)
            values.push_back(int(i));
    ParamUI u = control(ParamUIKind::Radio, std::move(buttonIds));
    u.values = std::move(values);
    return u;
}
ParamUI colorSwatch(int id) { return control(ParamUIKind::ColorSwatch, {id}); }
ParamUI mapButton(int id) { return control(ParamUIKind::MapButton, {id}); }
ParamUI mtlButton(int id) { return control(ParamUIKind::MtlButton, {id}); }
ParamUI nodeButton(int id) { return control(ParamUIKind::NodeButton, {id}); }
ParamUI fileOpenButton(int id) { return control(ParamUIKind::FileOpenButton, {id}); }
ParamUI fileSaveButton(int id) { return control(ParamUIKind::FileSaveButton, {id}); }
ParamUI editBox(int id) { return control(ParamUIKind::EditBox, {id}); }

// ---- ParamDef ----

ParamDef& ParamDef::def(int v) {
    // Both fields are filled because the parameter's type is not consulted here.
    defaultValue.i = v;
    defaultValue.f = float(v);
    defaultKind = DefaultKind::Int;
    return *this;
}

ParamDef& ParamDef::def(double v) {
    defaultValue.f = float(v);
    defaultKind = DefaultKind::Float;
    return *this;
}

// Colours and points share one default kind, so either form suits either type.
ParamDef& ParamDef::def(const Color& c) { return def(Point3(c.r, c.g, c.b)); }

ParamDef& ParamDef::def(const Point3& p) {
    defaultValue.p = p;
    defaultKind = DefaultKind::Triple;
    return *this;
}

ParamDef& ParamDef::def(std::string s) {
    defaultValue.s = std::move(s);
    defaultKind = DefaultKind::String;
    return *this;
}

ParamDef& ParamDef::range(double lo, double hi) {
    hasRange = true;
    rangeMin = lo;
    rangeMax = hi;
    return *this;
}

// ---- ParamBlockDesc2 ----

ParamBlockDesc2::ParamBlockDesc2(BlockID id, std::string internalName, LocalName localName,
                                 ClassDesc2* cd, int flags, int refIndex, int dialogId,
                                 LocalName title)
    : id_(id), internalName_(std::move(internalName)), localName_(std::move(localName)),
      cd_(cd), flags_(flags), refIndex_(refIndex), dialogId_(dialogId), title_(std::move(title)) {
    // The problem is only recorded: the descriptor is still built and registered.
    if ((flags_ & P_AUTO_CONSTRUCT) && refIndex_ < 0) {
        errors_.push_back("automatic construction needs the owner's reference index");
        DebugPrint("Parameter block %s: %s\n", internalName_.c_str(), errors_.back().c_str());
    }
    // Registration comes before the first addParam, so the class descriptor receives a block that
    // has no parameters yet.
    if (cd_)
        cd_->AddParamBlockDesc(this);
}

void ParamBlockDesc2::reject(const ParamDef& def, const std::string& why) {
    errors_.push_back("parameter " + std::to_string(def.id) + " (" + def.internalName +
                      "): " + why);
    DebugPrint("Parameter block %s: %s\n", internalName_.c_str(), errors_.back().c_str());
}

// The first failing test decides, so a declaration yields at most one error. The order matters:
// the range test reads the field of the parameter's own type, which means something only once the
// default is known to fit. A refused parameter takes no index, so the next accepted one gets it,
// and the chain goes on.
ParamBlockDesc2& ParamBlockDesc2::addParam(ParamDef def) {
    const bool animatableType = def.isFloat() || def.isTriple();
    if (def.id < 0)
        reject(def, "negative id");
    else if (IDtoIndex(def.id) >= 0)
        reject(def, "id already used in this block");
    else if ((def.flags & P_ANIMATABLE) && !animatableType)
        reject(def, "this type cannot be animated");
    else if ((def.flags & P_OWNERS_REF) && (!def.isReference() || def.ownersRefIndex < 0))
        reject(def, "only a map, material or node can be the owner's reference, at an index");
    else if (def.hasRange && (def.isString() || def.isReference()))
        reject(def, "this type has no range");
    else if (def.hasRange && !(def.rangeMin <= def.rangeMax))
        reject(def, "range minimum above maximum");
    else if (!defaultFits(def))
        reject(def, "default of the wrong type");
    else if (!defaultInRange(def))
        reject(def, "default outside the range");
    else if (!controlFits(def))
        reject(def, "control cannot show this type");
    else if (def.uiDesc.kind == ParamUIKind::Radio &&
             def.uiDesc.values.size() != def.uiDesc.controls.size())
        reject(def, "radio buttons and values differ in number");
    else {
        // An int default given to a float parameter is that float.
        if (def.defaultKind == ParamDef::DefaultKind::Int && def.isFloat())
            def.defaultValue.f = float(def.defaultValue.i);
        const bool blockRef = def.isReference() && !(def.flags & P_OWNERS_REF);
        // Numbers only the references the block itself holds: a map, a float, an owner's material
        // and a node give 0, -1, -1, 1.
        blockRef_.push_back(blockRef ? numBlockRefs_++ : -1);
        params_.push_back(std::move(def));
    }
    return *this;
}

// Ids are unique among accepted parameters, so the first match is the only one.
int ParamBlockDesc2::IDtoIndex(ParamID id) const {
    for (size_t i = 0; i < params_.size(); i++)
        if (params_[i].id == id)
            return int(i);
    return -1;
}

// -1 cannot be mistaken for a parameter, as addParam refuses negative ids.
ParamID ParamBlockDesc2::IndexToID(int index) const {
    return index >= 0 && index < Count() ? params_[size_t(index)].id : ParamID(-1);
}

// The pointer leads into the parameter vector, so a later addParam may invalidate it.
const ParamDef* ParamBlockDesc2::GetParamDef(ParamID id) const {
    int i = IDtoIndex(id);
    return i < 0 ? nullptr : &params_[size_t(i)];
}

// The test for refIndex >= 0 is needed because -1 marks parameters without a block reference;
// without it, asking for -1 would find the first of those.
int ParamBlockDesc2::ParamIndexOfBlockRef(int refIndex) const {
    for (size_t i = 0; i < blockRef_.size(); i++)
        if (blockRef_[i] == refIndex && refIndex >= 0)
            return int(i);
    return -1;
}
