#pragma once
// ObjectProperties: the per-object GI, caustics and matte record (17 words). A render instance
// fills its own from the node's user properties at every frame begin; the material wrapper
// fills another from its parameters. The shading context points at the record in force, and
// the instance's shading steps after the material call read whichever one that is.
//
// A plain value type. The instance's record is written on the host's thread between frames
// and only read by the render threads.

#include "common/records/NodePropertyKeys.h"
#include "host/core/Color.h"

class INode;
class Mtl;

struct ObjectProperties {
    float giGenerate = 1.0f;       // 0: the object does not generate GI
    float giReceive = 1.0f;        // 0: the object does not receive GI
    float causticsGenerate = 1.0f; // 1.0 or 0.0
    float causticsReceive = 1.0f;  // 0: the object does not receive caustics
    float alphaContribution = 1.0f;
    int matteSurface = 0;
    int matteShadows = 0; // a matte surface receives shadows
    int shadowsAffectAlpha = 0;
    Color shadowColor{0, 0, 0};
    float shadowBrightness = 1.0f;
    float reflectionAmount = 1.0f;
    float refractionAmount = 1.0f;
    float giAmount = 1.0f;
    int giOnOtherMattes = 1;
    Mtl* material = nullptr;

    // The record of a node's user properties; a key that is absent, or whose value does not
    // read as its type, keeps its default. A GI multiplier whose magnitude is below 1e-6
    // switches its generate or receive flag off.
    static ObjectProperties fromNode(const INode& node, Mtl* material);
};

// Reads the node's user property `key` as " [ r , g , b ] " (blanks optional). False, and
// `out` untouched, when the key is absent or the text does not hold all three numbers.
bool parseColorProperty(const INode& node, const char* key, Color& out);
