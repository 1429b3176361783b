/*
 * Places an object in the scene and answers its world-space state at a given time. EvalWorldState
 * first feeds the target distance to the base object, evaluates the object, then runs enabled
 * world-space modifiers on a copy the node owns. Transforms recurse through parents and targets,
 * so AttachChild and SetTarget refuse links that would close a loop. Validity intervals are passed
 * down and only narrowed on the way. User properties stay as text, searched afresh on every read
 * or write.
 */
#include "host/scene/INode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>

#include "host/mtl/Mtl.h"
#include "host/scene/Camera.h"
#include "host/scene/DerivedObject.h"
#include "host/scene/Light.h"
#include "host/scene/TriObject.h"

namespace {

// Newline is left out because it separates lines; '\r' is included, so trimming also strips the
// tail of a CRLF line.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The bounds of one "key = value" line of a user-property buffer.
struct PropLine {
    // Half-open offsets into the searched buffer, stale once that buffer is edited.
    size_t valueBegin, valueEnd;
};

bool keyEquals(const std::string& buf, size_t b, size_t e, const std::string& key) {
    if (e - b != key.size())
        return false;
    for (size_t i = 0; i < key.size(); i++)
        if (std::tolower((unsigned char)buf[b + i]) != std::tolower((unsigned char)key[i]))
            return false;
    return true;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b]))
        b++;
    while (e > b && isSpace(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

// The first line of buf whose key is `key`.
bool findProp(const std::string& buf, const std::string& key, PropLine& out) {
    size_t pos = 0;
    // The last line sets pos to size + 1, which ends the loop; an empty buffer gets one harmless
    // pass.
    while (pos <= buf.size()) {
        size_t eol = buf.find('\n', pos);
        if (eol == std::string::npos)
            eol = buf.size();
        size_t eq = buf.find('=', pos);
        // An '=' beyond eol belongs to a later line, so a line without one is skipped.
        if (eq != std::string::npos && eq < eol) {
            size_t kb = pos, ke = eq;
            while (kb < ke && isSpace(buf[kb]))
                kb++;
            while (ke > kb && isSpace(buf[ke - 1]))
                ke--;
            if (keyEquals(buf, kb, ke, key)) {
                size_t vb = eq + 1, ve = eol;
                while (vb < ve && isSpace(buf[vb]))
                    vb++;
                while (ve > vb && isSpace(buf[ve - 1]))
                    ve--;
                // For "Size = 4\r\n" the key spans 0 to 4 and the value 7 to 8, without blanks or
                // '\r'.
                out = {vb, ve};
                return true;
            }
        }
        pos = eol + 1;
    }
    return false;
}

bool parseLong(const std::string& text, long& v) {
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long r = std::strtol(text.c_str(), &end, 10);
    // The whole text must be consumed, so "12px" fails, as does a number outside long's range.
    if (errno == ERANGE || end != text.c_str() + text.size())
        return false;
    v = r;
    return true;
}

bool validKey(const std::string& key) {
    std::string k = trim(key);
    // Outer blanks are refused because findProp trims the keys it reads, so such a key could never
    // be found again.
    return !k.empty() && k.size() == key.size() && key.find_first_of("=\r\n") == std::string::npos;
}

Matrix3 srtMatrix(const Point3& s, const Point3& r, const Point3& p) {
    return ScaleMatrix(s) * RotateXMatrix(r.x) * RotateYMatrix(r.y) * RotateZMatrix(r.z) *
           TransMatrix(p);
}

}  // namespace

void INode::ObjDeleter::operator()(Object* o) const {
    if (o)
        o->DeleteThis();
}

INode::INode() = default;

INode::INode(const std::string& name) : name_(name) {}

INode::~INode() {
    children_.clear();
    // References are dropped here in the body, while virtual calls to GetReference and
    // SetReference still reach this class.
    wsResult_.reset();
    DeleteAllRefsFromMe();
}

RefTargetHandle INode::GetReference(int i) {
    if (i == 0)
        return obj_;
    if (i == 1)
        return mtl_;
    return nullptr;
}

void INode::SetReference(int i, RefTargetHandle rtarg) {
    if (i == 0)
        obj_ = static_cast<Object*>(rtarg);
    else if (i == 1)
        mtl_ = static_cast<Mtl*>(rtarg);
}

RefResult INode::NotifyRefChanged(Interval, RefTargetHandle, PartID&, RefMessage) {
    return REF_SUCCEED;
}

// ---- hierarchy -----------------------------------------------------------------------------

bool INode::IsAncestorOrSelf(const INode* n) const {
    for (const INode* a = this; a; a = a->parent_)
        if (a == n)
            return true;
    return false;
}

// Walks parent and target links depth first; seen keeps a node reached by two routes from being
// expanded twice.
bool INode::dependsOn(const INode* n) const {
    std::vector<const INode*> stack{this}, seen;
    while (!stack.empty()) {
        const INode* cur = stack.back();
        stack.pop_back();
        if (cur == n)
            return true;
        if (std::find(seen.begin(), seen.end(), cur) != seen.end())
            continue;
        seen.push_back(cur);
        if (cur->parent_)
            stack.push_back(cur->parent_);
        if (cur->target_)
            stack.push_back(cur->target_);
    }
    return false;
}

bool INode::AttachChild(INode* child) {
    // Testing dependsOn rather than ancestry alone also refuses a child that this node, or an
    // ancestor, aims at; GetNodeTM would otherwise recurse without end.
    if (!child || child == this || child->isRoot_ || dependsOn(child))
        return false;
    if (child->parent_ == this)
        return true;
    std::unique_ptr<INode, INodeDeleter> owned;
    // A child with a parent is moved out of that parent's list; a parentless one is adopted from
    // the caller, who must no longer delete it.
    if (child->parent_)
        owned = child->parent_->DetachChild(child);
    else
        owned.reset(child);
    child->parent_ = this;
    children_.push_back(std::move(owned));
    return true;
}

// Answers null when child is not a direct child. Dropping the returned pointer deletes the node.
std::unique_ptr<INode, INodeDeleter> INode::DetachChild(INode* child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const auto& c) { return c.get() == child; });
    if (it == children_.end())
        return nullptr;
    std::unique_ptr<INode, INodeDeleter> owned = std::move(*it);
    children_.erase(it);
    owned->parent_ = nullptr;
    return owned;
}

// ---- object and evaluation -----------------------------------------------------------------

void INode::SetObjectRef(Object* o) {
    if (o)
        o->SetAutoDelete(true);
    // The copy was built from the former object; an ObjectState still pointing at it is invalid
    // from here on.
    wsResult_.reset();
    MakeRefByID(FOREVER, 0, o);
}

void INode::SetMtl(Mtl* m) {
    if (m)
        m->SetAutoDelete(true);
    MakeRefByID(FOREVER, 1, m);
}

Object* INode::GetBaseObject() const { return obj_ ? obj_->FindBaseObject() : nullptr; }

void INode::applyTargetDistance(TimeValue t) {
    Object* base = GetBaseObject();
    if (!target_ || !base)
        return;
    // The distance is measured between world positions: a node at the origin with its target at
    // (3, 4, 0) gets 5.
    float d = Length(GetNodeTM(t).GetTrans() - target_->GetNodeTM(t).GetTrans());
    Class_ID id = base->ClassID();
    if (base->SuperClassID() == CAMERA_CLASS_ID && id == TARGET_CAMERA_CLASS_ID)
        static_cast<GenCamera*>(base)->SetTDist(t, d);
    else if (base->SuperClassID() == LIGHT_CLASS_ID &&
             (id == SPOT_LIGHT_CLASS_ID || id == TDIR_LIGHT_CLASS_ID))
        static_cast<GenLight*>(base)->SetTDist(t, d);
}

ObjectState INode::EvalWorldState(TimeValue t, BOOL evalHidden) {
    if ((!evalHidden && hidden_) || !obj_)
        return ObjectState();
    // Must precede Eval, so that the camera or light is evaluated with the distance for t.
    applyTargetDistance(t);
    ObjectState os = obj_->Eval(t);
    if (!os.obj || obj_->SuperClassID() != GEN_DERIVOB_CLASS_ID)
        return os;
    auto* derived = static_cast<IDerivedObject*>(obj_);
    if (!derived->HasWorldSpaceModifiers())
        return os;

    // World-space modifiers work on a world-space copy of the object-space result.
    Object* tri = os.obj->ConvertToType(t, triObjectClassID);
    if (!tri)
        return os;
    // Conversion may hand back the evaluated object itself, which belongs to the pipeline. Cloning
    // it keeps the vertex changes below out of that result.
    if (tri == os.obj)
        tri = static_cast<Object*>(tri->Clone(NoRemap()));
    if (!tri)
        return os;
    // Frees the previous world-space result, so a state returned from this path lasts only until
    // the node's next such evaluation or a change of object.
    wsResult_.reset(tri);
    auto* world = static_cast<TriObject*>(tri);
    Interval valid = os.Validity(t);
    // The vertices now depend on the node's motion too, so valid shrinks to where the transform
    // also holds.
    Matrix3 tm = GetObjTMBeforeWSM(t, &valid);
    for (Point3& p : world->mesh.verts)
        p = tm.PointTransform(p);
    world->mesh.InvalidateGeomCache();
    ObjectState wos(world);
    // Runs from the bottom of the stack up: with three modifiers the order is 2, 1, 0.
    // Object-space ones were already applied by Eval.
    for (int i = derived->NumModifiers() - 1; i >= 0; i--) {
        Modifier* m = derived->GetModifier(i);
        if (!m || !m->IsEnabled() || m->SuperClassID() != WSM_CLASS_ID)
            continue;
        ModContext mc;
        m->ModifyObject(t, mc, &wos, this);
        valid &= m->LocalValidity(t);
    }
    world->SetValidity(valid);
    return wos;
}

// ---- transforms ----------------------------------------------------------------------------

Matrix3 INode::GetLocalTM(TimeValue t, Interval* valid) {
    Interval iv = FOREVER;
    Matrix3 tm = srtMatrix(scale_.Value(t, iv), rot_.Value(t, iv), pos_.Value(t, iv));
    // Intersecting instead of assigning lets a caller gather several sources in one interval,
    // which must therefore be initialised beforehand.
    if (valid)
        *valid &= iv;
    return tm;
}

// Builds axes with z pointing from the target to the node. With the node at (0, -10, 0) and the
// target at the origin, z is (0, -1, 0), x is (1, 0, 0) and y is (0, 0, 1), so y points up.
Matrix3 INode::lookAt(const Matrix3& tm, TimeValue t, Interval* valid) {
    Point3 pos = tm.GetTrans();
    Point3 z = pos - target_->GetNodeTM(t, valid).GetTrans();
    // Node and target coincide, so there is no direction to normalise and the untargeted transform
    // stands.
    if (z.LengthSquared() == 0.0f)
        return tm;
    z = Normalize(z);
    Point3 x = Point3(0, 0, 1) ^ z;
    // World z is then parallel to z and their cross product vanishes; world y supplies a usable x
    // axis.
    if (x.LengthSquared() < 1e-12f)  // looking straight up or down
        x = Point3(0, 1, 0) ^ z;
    x = Normalize(x);
    Point3 y = z ^ x;
    Interval iv = FOREVER;
    Point3 s = scale_.Value(t, iv);
    if (valid)
        *valid &= iv;
    // The axes are unit length, so the node's own scale is put back. From the parent only the
    // effect on position survives; its rotation and scale do not reach the axes.
    return Matrix3(x * s.x, y * s.y, z * s.z, pos);
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
    if (isRoot_)
        return Matrix3();
    Matrix3 tm = GetLocalTM(t, valid);
    if (parent_ && !parent_->isRoot_)
        tm = tm * parent_->GetNodeTM(t, valid);
    // Aiming comes after the parent transform because both positions must be in world space.
    if (target_)
        tm = lookAt(tm, t, valid);
    return tm;
}

Matrix3 INode::GetObjOffsetTM() const { return srtMatrix(offScale_, offRot_, offPos_); }

Matrix3 INode::GetObjTMBeforeWSM(TimeValue t, Interval* valid) {
    return GetObjOffsetTM() * GetNodeTM(t, valid);
}

Matrix3 INode::GetObjTMAfterWSM(TimeValue t, Interval* valid) {
    // Valid is left as it is here, since the identity holds at all times.
    if (obj_ && obj_->SuperClassID() == GEN_DERIVOB_CLASS_ID &&
        static_cast<IDerivedObject*>(obj_)->HasWorldSpaceModifiers())
        return Matrix3();
    return GetObjTMBeforeWSM(t, valid);
}

bool INode::SetTarget(INode* target) {
    // A target that depends on this node would make the two transforms call each other endlessly.
    // Null passes and clears the target.
    if (target && (target == this || target->isRoot_ || target->dependsOn(this)))
        return false;
    target_ = target;
    return true;
}

float INode::GetVisibility(TimeValue t, Interval* valid) {
    Interval iv = FOREVER;
    float v = vis_.Value(t, iv);
    // Clamp would let NaN through, so non-finite values count as fully visible.
    v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f;
    if (valid)
        *valid &= iv;
    // Factors multiply up the chain: 0.5 under a parent at 0.5 gives 0.25.
    if (inheritVis_ && parent_ && !parent_->isRoot_)
        v *= parent_->GetVisibility(t, valid);
    return v;
}

// ---- user properties -----------------------------------------------------------------------

bool INode::UserPropExists(const std::string& key) const {
    PropLine l;
    return findProp(userProps_, key, l);
}

bool INode::GetUserPropString(const std::string& key, std::string& value) const {
    PropLine l;
    if (!findProp(userProps_, key, l))
        return false;
    std::string v = userProps_.substr(l.valueBegin, l.valueEnd - l.valueBegin);
    // One surrounding pair of quotes is removed, which preserves outer blanks in a value; a lone
    // quote is kept.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    value = v;
    return true;
}

bool INode::GetUserPropInt(const std::string& key, int& value) const {
    std::string text;
    long v = 0;
    // Where long is wider than int, the range test stops a large number from being cut short by
    // the cast.
    if (!GetUserPropString(key, text) || !parseLong(text, v) || v < INT_MIN || v > INT_MAX)
        return false;
    value = int(v);
    return true;
}

bool INode::GetUserPropFloat(const std::string& key, float& value) const {
    std::string text;
    if (!GetUserPropString(key, text) || text.empty())
        return false;
    char* end = nullptr;
    float v = std::strtof(text.c_str(), &end);
    // An overflowing number such as 1e99 parses to infinity and is refused here.
    if (end != text.c_str() + text.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool INode::GetUserPropBool(const std::string& key, bool& value) const {
    std::string text;
    if (!GetUserPropString(key, text))
        return false;
    std::string lower;
    for (char c : text)
        lower += char(std::tolower((unsigned char)c));
    if (lower == "true" || lower == "yes" || lower == "on") {
        value = true;
        return true;
    }
    if (lower == "false" || lower == "no" || lower == "off") {
        value = false;
        return true;
    }
    // Other text must be a whole number: "2" reads as true, "0" as false, and "maybe" fails.
    long v = 0;
    if (!parseLong(text, v))
        return false;
    value = v != 0;
    return true;
}

bool INode::GetUserPropBool(const std::string& key, BOOL& value) const {
    bool b = false;
    if (!GetUserPropBool(key, b))
        return false;
    value = b ? TRUE : FALSE;
    return true;
}

bool INode::setUserPropText(const std::string& key, const std::string& value) {
    if (!validKey(key))
        return false;
    PropLine l;
    if (findProp(userProps_, key, l)) {
        // Only the value span changes, so the key's spelling, the spacing and the line ending
        // survive.
        userProps_.replace(l.valueBegin, l.valueEnd - l.valueBegin, value);
        return true;
    }
    // A single CRLF in the buffer is enough to choose CRLF for the appended line.
    const char* eol = userProps_.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // Without this, the new key would run on from an unterminated last line.
    if (!userProps_.empty() && userProps_.back() != '\n')
        userProps_ += eol;
    userProps_ += key + " = " + value + eol;
    return true;
}

bool INode::SetUserPropString(const std::string& key, const std::string& value) {
    std::string v = value;
    // A line break would end the value early and let the rest be read as a separate property.
    std::replace(v.begin(), v.end(), '\n', ' ');
    std::replace(v.begin(), v.end(), '\r', ' ');
    return setUserPropText(key, v);
}

bool INode::SetUserPropInt(const std::string& key, int value) {
    return setUserPropText(key, std::to_string(value));
}

bool INode::SetUserPropFloat(const std::string& key, float value) {
    if (!std::isfinite(value))
        return false;
    char buf[32];
    // Nine significant digits are enough for a float to read back as the same value.
    std::snprintf(buf, sizeof buf, "%.9g", double(value));
    return setUserPropText(key, buf);
}

bool INode::SetUserPropBool(const std::string& key, bool value) {
    return setUserPropText(key, value ? "true" : "false");
}
