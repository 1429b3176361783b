#pragma once
// The build settings the kd-tree accelerators share (SDTree, SDTree2, the space-time trees):
// their ranges and the leaf threshold that grows with a node's depth.

#include <algorithm>
#include <cmath>

namespace treesettings {

constexpr int kMaxLevelsLimit = 100;

inline int clampMaxLevels(int levels) { return std::clamp(levels, 1, kMaxLevelsLimit); }
inline float clampFaceLevelCoeff(float coeff) {
    return std::isfinite(coeff) ? std::clamp(coeff, 0.0f, 100.0f) : 2.0f;
}
inline float clampMinLeafSize(float size) {
    return std::isfinite(size) && size > 0.0f ? size : 0.0f;
}

// Nodes at this depth with fewer records become leaves; the count grows with the depth,
// steeply below half the maximum levels.
inline int leafThreshold(int maxLevels, float faceLevelCoeff, int depth) {
    const float d = static_cast<float>(depth);
    if (2 * depth < maxLevels)
        return static_cast<int>(1.0f + faceLevelCoeff * d);
    return static_cast<int>(1.0f + faceLevelCoeff * d *
                                       static_cast<float>(depth - maxLevels / 2 + 1));
}

} // namespace treesettings
