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

// The object keys by name, as the object properties dialog writes them (misspellings
// included: the saved scenes carry these texts). The caustics keys of lights share their text.
inline constexpr const char* kOrvoGIGenerate = "Orvo_GI_Generate";
inline constexpr const char* kOrvoGIReceive = "Orvo_GI_Receive";
inline constexpr const char* kOrvoGIMultiplier = "Orvo_GI_Multipier";
inline constexpr const char* kOrvoGIGenerateMultiplier = "Orvo_GI_GenerateMultipier";
inline constexpr const char* kOrvoCausticsGenerate = "Orvo_Caustics_Generate";
inline constexpr const char* kOrvoCausticsReceive = "Orvo_Caustics_Receive";
inline constexpr const char* kOrvoCausticsMultiplier = "Orvo_Caustics_Multipier";
inline constexpr const char* kOrvoMatteEnable = "Orvo_Matte_Enable";
inline constexpr const char* kOrvoMatteAlpha = "Orvo_Matte_Alpha";
inline constexpr const char* kOrvoMatteShadows = "Orvo_Matte_Shadows";
inline constexpr const char* kOrvoMatteShadowAlpha = "Orvo_Matte_ShadowAlpha";
inline constexpr const char* kOrvoMatteShadowColor = "Orvo_Matte_ShadowColor";
inline constexpr const char* kOrvoMatteShadowBrightness = "Orvo_Matte_ShadowBrightness";
inline constexpr const char* kOrvoMatteReflectionAmount = "Orvo_Matte_ReflectionAmount";
inline constexpr const char* kOrvoMatteRefractionAmount = "Orvo_Matte_RefractionAmount";
inline constexpr const char* kOrvoMatteGIAmount = "Orvo_Matte_GIAmount";
inline constexpr const char* kOrvoMatteGIOtherMattes = "Orvo_Matte_GI_OtherMattes";
inline constexpr const char* kOrvoMoBlurDefaultGeomSamples = "Orvo_MoBlur_DefaultGeomSamples";
inline constexpr const char* kOrvoMoBlurGeomSamples = "Orvo_MoBlur_GeomSamples";

// Object keys, in the order of the object properties dialog.
inline constexpr std::array<NodePropertyKey, 19> kObjectPropertyKeys = {{
    {kOrvoMoBlurGeomSamples, NodePropertyType::Int, 2, true, 2, 1000},
    {kOrvoGIGenerate, NodePropertyType::Bool, 1, false, 0, 1},
    {kOrvoGIReceive, NodePropertyType::Bool, 1, false, 0, 1},
    {kOrvoGIMultiplier, NodePropertyType::Float, 1.0, true, 0, 1000},
    {kOrvoGIGenerateMultiplier, NodePropertyType::Float, 1.0, true, 0, 1000},
    {kOrvoCausticsGenerate, NodePropertyType::Bool, 1, false, 0, 1},
    {kOrvoCausticsReceive, NodePropertyType::Bool, 1, false, 0, 1},
    {kOrvoCausticsMultiplier, NodePropertyType::Float, 1.0, true, 0, 1000000},
    {kOrvoMoBlurDefaultGeomSamples, NodePropertyType::Bool, 1, false, 0, 1},
    {kOrvoMatteEnable, NodePropertyType::Bool, 0, false, 0, 1},
    {kOrvoMatteAlpha, NodePropertyType::Float, 1.0, true, -1, 1},
    {kOrvoMatteShadows, NodePropertyType::Bool, 0, false, 0, 1},
    {kOrvoMatteShadowAlpha, NodePropertyType::Bool, 0, false, 0, 1},
    {kOrvoMatteShadowColor, NodePropertyType::Color, 0, false, 0, 0},
    {kOrvoMatteShadowBrightness, NodePropertyType::Float, 1.0, true, 0, 1},
    {kOrvoMatteReflectionAmount, NodePropertyType::Float, 1.0, true, 0, 1},
    {kOrvoMatteRefractionAmount, NodePropertyType::Float, 1.0, true, 0, 1},
    {kOrvoMatteGIAmount, NodePropertyType::Float, 1.0, true, 0, 1},
    {kOrvoMatteGIOtherMattes, NodePropertyType::Bool, 1, false, 0, 1},
}};

// Light keys, in the order of the light properties dialog.
inline constexpr std::array<NodePropertyKey, 6> kLightPropertyKeys = {{
    {kOrvoCausticsGenerate, NodePropertyType::Bool, 0, false, 0, 1},
    {kOrvoCausticsMultiplier, NodePropertyType::Float, 1.0, true, 0, 1000000},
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
