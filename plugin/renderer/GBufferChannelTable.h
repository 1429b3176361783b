#pragma once
// GBufferChannelTable: the nine optional image channels, each with the text the G-Buffer
// rollout lists, its region channel bit (OVRegionData) and its host G-buffer bit (GB_CHAN_*).
// The renderer maps the user's channel mask and a render effect's needs through it; the frame
// buffer callback copies the channels through it.

#include <array>
#include <cstdint>

#include "common/records/OVRegionData.h"
#include "host/render/GBuffer.h"

struct GBufferChannelRow {
    const char* text;
    int regionBit;
    uint32_t hostBit;
};

inline constexpr std::array<GBufferChannelRow, 9> kGBufferChannelTable = {{
    {"Z-value", kChannelZ, GB_CHAN_Z},
    {"Unclamped color", kChannelUnclampedColor, GB_CHAN_REALPIX},
    {"Normal", kChannelNormal, GB_CHAN_NORMAL},
    {"Material ID", kChannelMtlId, GB_CHAN_MTL_ID},
    {"Material color", kChannelMtlColor, GB_CHAN_COLOR},
    {"Material transparency", kChannelMtlTransparency, GB_CHAN_TRANSP},
    {"Object velocity", kChannelVelocity, GB_CHAN_VELOC},
    {"Node ID", kChannelNodeId, GB_CHAN_NODE_ID},
    {"Render ID", kChannelRenderId, GB_CHAN_NODE_RENDER_ID},
}};
