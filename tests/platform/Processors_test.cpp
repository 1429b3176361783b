/*
 * Checks that an override replaces the processor count the system reports, that a refused override
 * leaves the earlier one in force, and that 0 brings the system's own count back.
 */
#include "platform/Processors.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ProcessorsTest, OverrideReplacesTheSystemCountUntilCleared) {
    const int system = processorCount();
    EXPECT_GE(system, 1);
    EXPECT_TRUE(setProcessorCountOverride(3));
    EXPECT_EQ(processorCount(), 3);
    EXPECT_FALSE(setProcessorCountOverride(-1));
    EXPECT_FALSE(setProcessorCountOverride(kMaxProcessorCount + 1));
    EXPECT_EQ(processorCount(), 3);
    EXPECT_TRUE(setProcessorCountOverride(kMaxProcessorCount));
    EXPECT_EQ(processorCount(), kMaxProcessorCount);
    EXPECT_TRUE(setProcessorCountOverride(0));
    EXPECT_EQ(processorCount(), system);
}

} // namespace
} // namespace platform
