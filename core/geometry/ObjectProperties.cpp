#include "core/geometry/ObjectProperties.h"

#include <cmath>
#include <string>

#include "host/scene/INode.h"

namespace {

constexpr float kMultiplierEpsilon = 1e-6f;

// Keys of the object table read through it, so a hand-edited value lands in the range the
// properties dialog allows; a key the table lacks reads as the host stores it.
bool readBool(const INode& node, const char* key, bool fallback) {
    if (const NodePropertyKey* row = findObjectPropertyKey(key))
        return readNodeBool(node, *row);
    bool value = fallback;
    node.GetUserPropBool(key, value);
    return value;
}

float readFloat(const INode& node, const char* key, float fallback) {
    if (const NodePropertyKey* row = findObjectPropertyKey(key))
        return readNodeFloat(node, *row);
    float value = fallback;
    node.GetUserPropFloat(key, value);
    return value;
}

// A flag with its multiplier: the multiplier when the flag is on and the multiplier is not
// negligible, else 0.
float switchedMultiplier(const INode& node, const char* flagKey, const char* multiplierKey) {
    bool on = readBool(node, flagKey, true);
    const float multiplier = readFloat(node, multiplierKey, 1.0f);
    if (std::fabs(multiplier) < kMultiplierEpsilon)
        on = false;
    return on ? multiplier : 0.0f;
}

} // namespace

ObjectProperties ObjectProperties::fromNode(const INode& node, Mtl* material) {
    ObjectProperties p;
    p.giGenerate = switchedMultiplier(node, kOrvoGIGenerate, kOrvoGIGenerateMultiplier);
    p.giReceive = switchedMultiplier(node, kOrvoGIReceive, kOrvoGIMultiplier);
    p.causticsGenerate = readBool(node, kOrvoCausticsGenerate, true) ? 1.0f : 0.0f;
    p.causticsReceive = readBool(node, kOrvoCausticsReceive, true)
                            ? readFloat(node, kOrvoCausticsMultiplier, 1.0f)
                            : 0.0f;
    p.alphaContribution = readFloat(node, kOrvoMatteAlpha, 1.0f);
    p.matteSurface = readBool(node, kOrvoMatteEnable, false) ? 1 : 0;
    p.matteShadows = readBool(node, kOrvoMatteShadows, false) ? 1 : 0;
    p.shadowsAffectAlpha = readBool(node, kOrvoMatteShadowAlpha, false) ? 1 : 0;
    parseColorProperty(node, kOrvoMatteShadowColor, p.shadowColor);
    p.shadowBrightness = readFloat(node, kOrvoMatteShadowBrightness, 1.0f);
    p.reflectionAmount = readFloat(node, kOrvoMatteReflectionAmount, 1.0f);
    p.refractionAmount = readFloat(node, kOrvoMatteRefractionAmount, 1.0f);
    p.giAmount = readFloat(node, kOrvoMatteGIAmount, 1.0f);
    p.giOnOtherMattes = readBool(node, kOrvoMatteGIOtherMattes, true) ? 1 : 0;
    p.material = material;
    return p;
}

bool parseColorProperty(const INode& node, const char* key, Color& out) {
    std::string text;
    return node.GetUserPropString(key, text) && parsePropertyColor(text, out);
}
