/*
 * Finds an object's parameters by a text key and converts values between text and parameter
 * blocks. Lookups start from the blocks that the object owns among its references, flatten them
 * into block and definition pairs, and accept a key only when it picks exactly one pair. A key
 * that reads as an integer is taken as a parameter id; other keys are names, and the functions
 * that produce keys follow the same rule. Setting a value parses the text according to the
 * declared type, checks the range and only then writes to the block.
 */
#include "host/file/ParamAccess.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a signed char can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Shortest text that reads back as the same float.
std::string floatText(double v) {
    // Narrowing to float first is what keeps the text short: a float 0.1 widened to double would
    // otherwise print as 0.10000000149011612.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, float(v));
    return std::string(buf, r.ptr);
}

// The whole trimmed text must be a number that fits an int: "12a", "1.5" and "+3" are refused. Use
// out only when the result is true, since "12a" still stores 12 in it.
bool parseInt(const std::string& s, int& out) {
    const std::string t = trim(s);
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool parseFloat(const std::string& s, float& out) {
    const std::string t = trim(s);
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    // from_chars accepts "inf" and "nan", so the finite test is what keeps them out of the
    // parameters.
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(out);
}

bool parseBool(const std::string& s, int& out) {
    const std::string t = lower(trim(s));
    if (t == "1" || t == "true" || t == "on" || t == "yes")
        out = 1;
    else if (t == "0" || t == "false" || t == "off" || t == "no")
        out = 0;
    else
        return false;
    return true;
}

// Each part is trimmed by parseFloat, so "1, 2, 3" is accepted, while "1,,3" fails on its empty
// middle part. An early part may already be stored in out when a later one fails.
bool parseTriple(const std::string& s, Point3& out) {
    std::vector<std::string> parts;
    std::stringstream ss(s);
    for (std::string part; std::getline(ss, part, ',');)
        parts.push_back(part);
    return parts.size() == 3 && parseFloat(parts[0], out.x) && parseFloat(parts[1], out.y) &&
           parseFloat(parts[2], out.z);
}

std::string describe(const ParamRef& p) {
    return "id " + std::to_string(p.def->id) + " (" + p.block->GetDesc()->InternalName() + "." +
           p.def->internalName + ")";
}

} // namespace

std::vector<IParamBlock2*> ObjectParamBlocks(ReferenceMaker* obj) {
    std::vector<IParamBlock2*> blocks;
    if (!obj)
        return blocks;
    for (int i = 0; i < obj->NumRefs(); i++) {
        RefTargetHandle r = obj->GetReference(i);
        if (r && r->SuperClassID() == PARAMETER_BLOCK2_CLASS_ID) {
            auto* pb = static_cast<IParamBlock2*>(r);
            // A block that belongs to another object is left out even if this one references it,
            // and a block referenced twice is listed once; a repeat would make each of its
            // parameters look ambiguous.
            if (pb->GetOwner() == obj &&
                std::find(blocks.begin(), blocks.end(), pb) == blocks.end())
                blocks.push_back(pb);
        }
    }
    return blocks;
}

// The pairs point into the blocks and their descriptors, so they must not be used after those are
// gone. The order is that of the references, then of the descriptor.
std::vector<ParamRef> ObjectParams(ReferenceMaker* obj) {
    std::vector<ParamRef> params;
    for (IParamBlock2* pb : ObjectParamBlocks(obj))
        for (int i = 0; i < pb->GetDesc()->Count(); i++)
            params.push_back({pb, &pb->GetDesc()->ParamByIndex(i)});
    return params;
}

ParamRef FindParam(ReferenceMaker* obj, const std::string& key, std::string& error) {
    const std::vector<ParamRef> all = ObjectParams(obj);
    std::vector<ParamRef> hits;
    int id = 0;
    // Ids need only be unique within a block, so one number can hit parameters in several blocks
    // and is then reported as ambiguous.
    if (parseInt(key, id)) {
        for (const ParamRef& p : all)
            if (p.def->id == id)
                hits.push_back(p);
    } else {
        // The split is at the last dot, so "a.b.c" means parameter "c" of block "a.b". The full
        // key is compared with the name first, which lets a name that itself contains a dot match.
        const auto dot = key.rfind('.');
        for (const ParamRef& p : all) {
            if (p.def->internalName == key)
                hits.push_back(p);
            else if (dot != std::string::npos &&
                     key.compare(dot + 1, std::string::npos, p.def->internalName) == 0 &&
                     key.compare(0, dot, p.block->GetDesc()->InternalName()) == 0)
                hits.push_back(p);
        }
    }
    if (hits.size() == 1) {
        error.clear();
        return hits.front();
    }
    if (hits.empty()) {
        error = "no parameter is called \"" + key + "\"";
        return {};
    }
    error = "\"" + key + "\" names more than one parameter; use one of:";
    // Each candidate is listed under a key computed against all the object's parameters, so that
    // the user can copy one that tells them apart.
    for (const ParamRef& p : hits)
        error += " " + UniqueParamKey(obj, p) + (hits.back().def == p.def ? "" : ",");
    return {};
}

// Tries the shortest form first: the bare name, then block.name, then the id, and takes the first
// that only this parameter has. If "size" exists in blocks "a" and "b", the result for the first
// is "a.size". When none is unique, the descriptive text is returned.
std::string UniqueParamKey(ReferenceMaker* obj, const ParamRef& p) {
    const std::vector<ParamRef> all = ObjectParams(obj);
    auto count = [&](auto same) { return std::count_if(all.begin(), all.end(), same); };
    const std::string& name = p.def->internalName;
    const std::string& block = p.block->GetDesc()->InternalName();
    if (count([&](const ParamRef& q) { return q.def->internalName == name; }) == 1)
        return name;
    if (count([&](const ParamRef& q) {
            return q.def->internalName == name && q.block->GetDesc()->InternalName() == block;
        }) == 1)
        return block + "." + name;
    if (count([&](const ParamRef& q) { return q.def->id == p.def->id; }) == 1)
        return std::to_string(p.def->id);
    return describe(p);
}

std::string BlockParamKey(const ParamRef& p) {
    const ParamBlockDesc2* d = p.block->GetDesc();
    int same = 0;
    for (int i = 0; i < d->Count(); i++)
        same += d->ParamByIndex(i).internalName == p.def->internalName;
    int asNumber = 0;
    // A name that reads as a number is not used as a key, because FindBlockParam would take it as
    // an id; such a parameter, like one with a repeated name, is written by its id.
    if (same == 1 && !parseInt(p.def->internalName, asNumber))
        return p.def->internalName;
    return std::to_string(p.def->id);
}

ParamRef FindBlockParam(IParamBlock2* block, const std::string& key) {
    const ParamBlockDesc2* d = block->GetDesc();
    int id = 0;
    if (parseInt(key, id)) {
        const ParamDef* def = d->GetParamDef(ParamID(id));
        // Comparing the id again catches a number that changed in the conversion to ParamID, which
        // would otherwise select some other parameter.
        return def && def->id == id ? ParamRef{block, def} : ParamRef{};
    }
    const ParamDef* found = nullptr;
    for (int i = 0; i < d->Count(); i++) {
        if (d->ParamByIndex(i).internalName == key) {
            if (found)
                return {}; // not unique: the file must use the id
            found = &d->ParamByIndex(i);
        }
    }
    return found ? ParamRef{block, found} : ParamRef{};
}

const char* ParamTypeName(ParamType2 type) {
    switch (type) {
    case TYPE_FLOAT:
        return "float";
    case TYPE_INT:
        return "int";
    case TYPE_RGBA:
        return "colour";
    case TYPE_POINT3:
        return "point";
    case TYPE_BOOL:
        return "bool";
    case TYPE_ANGLE:
        return "angle";
    case TYPE_PCNT_FRAC:
        return "percent";
    case TYPE_STRING:
        return "string";
    case TYPE_FILENAME:
        return "filename";
    case TYPE_TEXMAP:
        return "map";
    case TYPE_MTL:
        return "material";
    case TYPE_INODE:
        return "node";
    }
    return "unknown";
}

bool SetParamFromText(const ParamRef& p, TimeValue t, const std::string& text, std::string& error) {
    const ParamDef& d = *p.def;
    // Stays false unless a branch parses the text, passes the range check where it has one, and
    // the block accepts the value. These failures share the one message below, completed by the
    // expected text.
    BOOL ok = FALSE;
    std::string expected;
    // Values outside the declared range are refused rather than quietly clamped.
    auto inRange = [&d, &expected](double v) {
        // Both bounds are themselves allowed. The range replaces the branch's general wording in
        // the message, so the branches that check it set theirs before calling this.
        if (d.hasRange && (v < d.rangeMin || v > d.rangeMax)) {
            expected = "a value in " + ParamRangeText(d);
            return false;
        }
        return true;
    };
    if (d.type == TYPE_BOOL) {
        int v = 0;
        if (parseBool(text, v))
            ok = p.block->SetValue(d.id, t, v);
        expected = "0, 1, true, false, on or off";
    } else if (d.type == TYPE_INT) {
        int v = 0;
        expected = "an integer";
        if (parseInt(text, v) && inRange(v))
            ok = p.block->SetValue(d.id, t, v);
    } else if (d.isFloat()) {
        float v = 0;
        expected = "a finite number";
        if (parseFloat(text, v) && inRange(v))
            ok = p.block->SetValue(d.id, t, v);
    } else if (d.isTriple()) {
        Point3 v;
        expected = "three numbers separated by commas";
        // All three components are held to the same declared range. Colours are passed on as a
        // Color and not as a Point3, so that the matching SetValue overload is chosen.
        if (parseTriple(text, v) && inRange(v.x) && inRange(v.y) && inRange(v.z))
            ok = d.type == TYPE_RGBA ? p.block->SetValue(d.id, t, Color(v.x, v.y, v.z))
                                     : p.block->SetValue(d.id, t, v);
    } else if (d.isString()) {
        // Strings are stored exactly as given, with no trimming and no range check.
        ok = p.block->SetValue(d.id, t, text);
        expected = "a text";
    } else {
        error = "parameter " + describe(p) + " is a " + ParamTypeName(d.type) +
                " and cannot be set from text";
        return false;
    }
    if (!ok) {
        error = "\"" + text + "\" does not fit parameter " + describe(p) + " (" +
                ParamTypeName(d.type) + "): expected " + expected;
        return false;
    }
    error.clear();
    return true;
}

// Numbers are written in the form that SetParamFromText reads, with triples joined by commas;
// strings get quotes for display, and types without a text form give "none".
std::string ParamDefaultText(const ParamDef& d) {
    const PB2Value& v = d.defaultValue;
    if (d.isInt())
        return std::to_string(v.i);
    if (d.isFloat())
        return floatText(v.f);
    if (d.isTriple())
        return floatText(v.p.x) + "," + floatText(v.p.y) + "," + floatText(v.p.z);
    if (d.isString())
        return "\"" + v.s + "\"";
    return "none";
}

std::string ParamRangeText(const ParamDef& d) {
    if (!d.hasRange)
        return {};
    // Integer bounds are printed without a fraction or exponent; an empty result means that no
    // range is declared.
    if (d.isInt())
        return std::to_string((long long)d.rangeMin) + " .. " +
               std::to_string((long long)d.rangeMax);
    return floatText(d.rangeMin) + " .. " + floatText(d.rangeMax);
}
