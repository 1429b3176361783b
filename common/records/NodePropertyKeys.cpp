/*
 * Moves render settings between a scene node's user-property text and typed values. A caller looks
 * up a key's table row and passes it to a read or a write, and the row's type, default and range
 * steer the rest. Number and boolean reads preload the default and ignore the host getter's
 * result, so they rely on a missing entry leaving the variable alone. Writes refuse a key of
 * another kind before the host is asked.
 */
#include "common/records/NodePropertyKeys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "host/scene/INode.h"

namespace {

const NodePropertyKey* findIn(std::span<const NodePropertyKey> table, std::string_view key) {
    for (const NodePropertyKey& k : table)
        if (key == k.key)
            return &k;
    return nullptr;
}

// Works in double so that a 32-bit int passes through exactly: a limit of 2000000000 survives,
// which float could not promise for its neighbours. With the range 2 to 1000, a value of 5000
// becomes 1000.
double clampTo(const NodePropertyKey& key, double v) {
    return key.hasRange ? std::clamp(v, key.minValue, key.maxValue) : v;
}

bool isIntLike(const NodePropertyKey& key) {
    return key.type == NodePropertyType::Int || key.type == NodePropertyType::Bool;
}

} // namespace

const NodePropertyKey* findObjectPropertyKey(std::string_view key) {
    return findIn(kObjectPropertyKeys, key);
}

const NodePropertyKey* findLightPropertyKey(std::string_view key) {
    return findIn(kLightPropertyKeys, key);
}

int readNodeInt(const INode& node, const NodePropertyKey& key) {
    if (!isIntLike(key))
        return int(key.defaultValue);
    int v = int(key.defaultValue);
    if (key.type == NodePropertyType::Bool) {
        bool b = v != 0;
        node.GetUserPropBool(key.key, b);
        return b ? 1 : 0;
    }
    node.GetUserPropInt(key.key, v);
    return int(clampTo(key, v));
}

bool readNodeBool(const INode& node, const NodePropertyKey& key) {
    return readNodeInt(node, key) != 0;
}

float readNodeFloat(const INode& node, const NodePropertyKey& key) {
    float v = float(key.defaultValue);
    if (key.type != NodePropertyType::Float)
        return v;
    node.GetUserPropFloat(key.key, v);
    return float(clampTo(key, v));
}

Color readNodeColor(const INode& node, const NodePropertyKey& key) {
    Color c(0, 0, 0);
    std::string text;
    // The kind is tested first, so the host is not asked about other keys; a failed parse leaves c
    // black.
    if (key.type == NodePropertyType::Color && node.GetUserPropString(key.key, text))
        parsePropertyColor(text, c);
    return c;
}

bool writeNodeInt(INode& node, const NodePropertyKey& key, int value) {
    if (key.type == NodePropertyType::Bool)
        return node.SetUserPropBool(key.key, value != 0);
    if (key.type != NodePropertyType::Int)
        return false;
    return node.SetUserPropInt(key.key, int(clampTo(key, value)));
}

bool writeNodeBool(INode& node, const NodePropertyKey& key, bool value) {
    return key.type == NodePropertyType::Bool && node.SetUserPropBool(key.key, value);
}

bool writeNodeFloat(INode& node, const NodePropertyKey& key, float value) {
    // Tested before clamping, because an infinity would otherwise turn into a range limit and a
    // NaN passes through std::clamp.
    if (key.type != NodePropertyType::Float || !std::isfinite(value))
        return false;
    return node.SetUserPropFloat(key.key, float(clampTo(key, value)));
}

bool writeNodeColor(INode& node, const NodePropertyKey& key, const Color& value) {
    if (key.type != NodePropertyType::Color || !value.isFinite())
        return false;
    return node.SetUserPropString(key.key, formatPropertyColor(value));
}

std::string formatPropertyColor(const Color& c) {
    char text[96];
    // %g keeps six significant digits, so 1/3 is stored as 0.333333.
    std::snprintf(text, sizeof text, "[%g,%g,%g]", double(c.r), double(c.g), double(c.b));
    return text;
}

bool parsePropertyColor(const std::string& text, Color& out) {
    float r = 0, g = 0, b = 0;
    // sscanf returns the count of numbers converted: "[0.5, 1" gives 2 and is refused.
    if (std::sscanf(text.c_str(), " [ %g , %g , %g ] ", &r, &g, &b) != 3)
        return false;
    // A colour that is not finite would poison every matte pixel it reaches.
    const Color c(r, g, b);
    if (!c.isFinite())
        return false;
    out = c;
    return true;
}
