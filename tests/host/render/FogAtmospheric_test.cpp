/*
 * Tests a uniform fog that dims what lies behind a ray segment and mixes in its own colour. Shade
 * changes the colour and transparency in place, using the segment's length, the density and the
 * background switch. The remaining tests cover density checks and carrying the settings through
 * Save, Load and Clone.
 */
#include "host/render/FogAtmospheric.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/core/ChunkIO.h"
#include "host/render/ShadeContext.h"

namespace {

TEST(FogAtmospheric, AttenuatesAndFillsInTheFogColour) {
    FogAtmospheric fog;
    fog.SetColor(Color(0.5f, 0.5f, 1.0f));
    ASSERT_TRUE(fog.SetDensity(0.1f));
    ShadeContext sc;
    struct Case {
        const char* name;
        float length;
        bool isBG, fogBackground;
        // The share of light that gets through, exp(-density * length). At density 0.1 and length
        // 10 it is exp(-1), about 0.368, so red becomes 0.368 + 0.5 * 0.632 = 0.684. At length
        // 1e18 it underflows to 0 and pure fog colour remains.
        float tau;
    } cases[] = {
        {"surface at 10", 10.0f, false, true, std::exp(-1.0f)},
        {"zero length", 0.0f, false, true, 1.0f},
        {"background, fogged", 50.0f, true, true, std::exp(-5.0f)},
        {"background at infinity", 1e18f, true, true, 0.0f},
        {"background, not fogged", 50.0f, true, false, 1.0f},
    };
    for (const Case& c : cases) {
        fog.SetFogBackground(c.fogBackground);
        Color col(1, 0, 0), tr(1, 1, 0.5f);
        fog.Shade(sc, Point3(1, 2, 3), Point3(1, 2, 3 + c.length), col, tr, c.isBG);
        EXPECT_NEAR(col.r, 1.0f * c.tau + 0.5f * (1 - c.tau), 1e-6f) << c.name;
        EXPECT_NEAR(col.g, 0.5f * (1 - c.tau), 1e-6f) << c.name;
        EXPECT_NEAR(col.b, 1.0f * (1 - c.tau), 1e-6f) << c.name;
        EXPECT_NEAR(tr.r, c.tau, 1e-6f) << c.name;
        EXPECT_NEAR(tr.b, 0.5f * c.tau, 1e-6f) << c.name;
    }
}

TEST(FogAtmospheric, RefusesBadDensity) {
    FogAtmospheric fog;
    for (float bad : {-0.5f, NAN, INFINITY})
        EXPECT_FALSE(fog.SetDensity(bad)) << bad;
    // Still the default, as none of the refused values was stored.
    EXPECT_EQ(fog.GetDensity(), 0.01f);
}

TEST(FogAtmospheric, SaveLoadAndClone) {
    FogAtmospheric fog;
    fog.SetColor(Color(0.2f, 0.3f, 0.4f));
    ASSERT_TRUE(fog.SetDensity(0.25f));
    fog.SetFogBackground(false);
    MemorySave save;
    ASSERT_EQ(fog.Save(&save), IO_OK);

    FogAtmospheric back;
    MemoryLoad load(save.Bytes());
    ASSERT_EQ(back.Load(&load), IO_OK);
    EXPECT_EQ(back.GetColor(), fog.GetColor());
    EXPECT_EQ(back.GetDensity(), 0.25f);
    EXPECT_FALSE(back.GetFogBackground());

    RemapDir remap;
    auto* copy = static_cast<FogAtmospheric*>(fog.Clone(remap));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetDensity(), 0.25f);
    EXPECT_EQ(copy->GetColor(), fog.GetColor());
    // The clone belongs to the caller and is released here by hand.
    copy->DeleteThis();

    // A negative density in the file is refused and the old value kept.
    MemorySave bad;
    // This chunk holds the density as one float.
    bad.BeginChunk(0x0110);
    bad.WriteFloat(-1.0f);
    ASSERT_EQ(bad.EndChunk(), IO_OK);
    MemoryLoad badLoad(bad.Bytes());
    EXPECT_EQ(back.Load(&badLoad), IO_ERROR);
    EXPECT_EQ(back.GetDensity(), 0.25f);
}

}  // namespace
