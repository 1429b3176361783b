#pragma once
// The per-object and per-light render settings kept in the user-property text of scene nodes,
// under fixed keys that start with "Orvo_". The renderer's properties dialogs write them; the
// core reads them when it prepares render instances (object keys) and render lights (light
// keys). Two keys exist for objects and for lights with their own defaults: readers pick the
// table by the node's kind.
//
// Values go through the host's typed user-property operations, so the text holds one entry
// per key in the host's own form. A missing or unreadable key reads as its default; a value
// outside the key's range reads (and is written) clamped into it, so a hand-edited scene
// cannot hand the renderer a sample count it cannot handle. The colour key is text: written
// "[%g,%g,%g]", read with " [ %g , %g , %g ] " (blanks match any white space); text without
// three numbers reads as the default, black.

#include <array>
#include <string>
#include <string_view>

#include "host/core/Color.h"

class INode;

enum class NodePropertyType { Int, Bool, Float, Color };

struct NodePropertyKey {
    const char* key;
    NodePropertyType type;
    double defaultValue; // booleans 0 or 1; the colour's default is black
    bool hasRange;
    double minValue;
    double maxValue;
};

// Object keys, in the order of the object properties dialog.
inline constexpr std::array<NodePropertyKey, 19> kObjectPropertyKeys = {{
    {"Orvo_MoBlur_GeomSamples", NodePropertyType::Int, 2, true, 2, 1000},
    {"Orvo_GI_Generate", NodePropertyType::Bool, 1, false, 0, 1},
    {"Orvo_GI_Receive", NodePropertyType::Bool, 1, false, 0, 1},
    {"Orvo_GI_Multipier", NodePropertyType::Float, 1.0, true, 0, 1000},
    {"Orvo_GI_GenerateMultipier", NodePropertyType::Float, 1.0, true, 0, 1000},
    {"Orvo_Caustics_Generate", NodePropertyType::Bool, 1, false, 0, 1},
    {"Orvo_Caustics_Receive", NodePropertyType::Bool, 1, false, 0, 1},
    {"Orvo_Caustics_Multipier", NodePropertyType::Float, 1.0, true, 0, 1000000},
    {"Orvo_MoBlur_DefaultGeomSamples", NodePropertyType::Bool, 1, false, 0, 1},
    {"Orvo_Matte_Enable", NodePropertyType::Bool, 0, false, 0, 1},
    {"Orvo_Matte_Alpha", NodePropertyType::Float, 1.0, true, -1, 1},
    {"Orvo_Matte_Shadows", NodePropertyType::Bool, 0, false, 0, 1},
    {"Orvo_Matte_ShadowAlpha", NodePropertyType::Bool, 0, false, 0, 1},
    {"Orvo_Matte_ShadowColor", NodePropertyType::Color, 0, false, 0, 0},
    {"Orvo_Matte_ShadowBrightness", NodePropertyType::Float, 1.0, true, 0, 1},
    {"Orvo_Matte_ReflectionAmount", NodePropertyType::Float, 1.0, true, 0, 1},
    {"Orvo_Matte_RefractionAmount", NodePropertyType::Float, 1.0, true, 0, 1},
    {"Orvo_Matte_GIAmount", NodePropertyType::Float, 1.0, true, 0, 1},
    {"Orvo_Matte_GI_OtherMattes", NodePropertyType::Bool, 1, false, 0, 1},
}};

// Light keys, in the order of the light properties dialog.
inline constexpr std::array<NodePropertyKey, 6> kLightPropertyKeys = {{
    {"Orvo_Caustics_Generate", NodePropertyType::Bool, 0, false, 0, 1},
    {"Orvo_Caustics_Multipier", NodePropertyType::Float, 1.0, true, 0, 1000000},
    {"Orvo_Caustics_Subdivs", NodePropertyType::Int, 1500, true, 1, 2000000000},
    {"Orvo_Diffuse_Generate", NodePropertyType::Bool, 1, false, 0, 1},
    {"Orvo_Diffuse_Multipier", NodePropertyType::Float, 1.0, true, 0, 1000000},
    {"Orvo_Diffuse_Subdivs", NodePropertyType::Int, 150, true, 1, 2000000000},
}};

// The row of a key in the object or light table; null when the table has no such key.
const NodePropertyKey* findObjectPropertyKey(std::string_view key);
const NodePropertyKey* findLightPropertyKey(std::string_view key);

// Typed reads: the node's value clamped into the key's range, or the key's default. Ints and
// booleans read Int and Bool keys, floats read Float keys; a read of the wrong kind answers the
// default.
int readNodeInt(const INode& node, const NodePropertyKey& key);
bool readNodeBool(const INode& node, const NodePropertyKey& key);
float readNodeFloat(const INode& node, const NodePropertyKey& key);
Color readNodeColor(const INode& node, const NodePropertyKey& key);

// Writes, clamped as the dialogs' controls clamp (booleans to 0 or 1). False when the host
// refuses the value (a float that is not finite) or the key is of another kind.
bool writeNodeInt(INode& node, const NodePropertyKey& key, int value);
bool writeNodeBool(INode& node, const NodePropertyKey& key, bool value);
bool writeNodeFloat(INode& node, const NodePropertyKey& key, float value);
bool writeNodeColor(INode& node, const NodePropertyKey& key, const Color& value);

// The colour's stored text, and its reading (false, leaving `out`, for text without three
// numbers in brackets).
std::string formatPropertyColor(const Color& c);
bool parsePropertyColor(const std::string& text, Color& out);
