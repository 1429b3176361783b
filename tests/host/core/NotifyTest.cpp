/*
 * Checks the registration and broadcast of host notifications. Callbacks are plain functions with
 * a void* parameter, so they report through a shared list of strings that the tests compare with
 * the expected order. Registrations are process-wide too, and the fixture clears them before and
 * after each test.
 */
#include "host/core/Notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;

void record(void* param, NotifyInfo* info) {
    // Builds "param:code:callParam", with "-" for a null callParam. A broadcast of code 20 with
    // "frame" to first gives "first:20:frame".
    calls.push_back(std::string(static_cast<const char*>(param)) + ":" +
                    std::to_string(info->intcode) + ":" +
                    (info->callParam ? static_cast<const char*>(info->callParam) : "-"));
}

// Writable arrays, because a parameter is passed as a non-const void*. The address identifies the
// registration, and the text is what gets logged.
char first[] = "first";
char second[] = "second";
char third[] = "third";

// Unregisters `second` before its turn and registers `third`, which must wait for the
// next broadcast.
void meddle(void*, NotifyInfo* info) {
    calls.push_back("meddle:" + std::to_string(info->intcode));
    UnRegisterNotification(record, second, NOTIFY_PRE_RENDER);
    RegisterNotification(record, third, NOTIFY_PRE_RENDER);
}

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        ClearNotifications();
    }
    void TearDown() override { ClearNotifications(); }
};

TEST_F(NotifyTest, CallbacksRunInRegistrationOrderForTheirCodeOnly) {
    ASSERT_TRUE(RegisterNotification(record, first, NOTIFY_PRE_RENDER));
    ASSERT_TRUE(RegisterNotification(record, second, NOTIFY_POST_RENDER));
    ASSERT_TRUE(RegisterNotification(record, second, NOTIFY_PRE_RENDER));
    EXPECT_FALSE(RegisterNotification(record, first, NOTIFY_PRE_RENDER));  // already there
    EXPECT_FALSE(RegisterNotification(nullptr, first, NOTIFY_PRE_RENDER));

    char frame[] = "frame";
    BroadcastNotification(NOTIFY_PRE_RENDER, frame);
    // Nobody is registered for this code, so it must leave no entry in calls.
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME);
    BroadcastNotification(NOTIFY_POST_RENDER);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:20:frame", "second:20:frame", "second:21:-"}));

    calls.clear();
    EXPECT_TRUE(UnRegisterNotification(record, first, NOTIFY_PRE_RENDER));
    EXPECT_FALSE(UnRegisterNotification(record, first, NOTIFY_PRE_RENDER));
    // Only the POST_RENDER and PRE_RENDER entries of second are left by now, and this one call
    // removes both.
    EXPECT_TRUE(UnRegisterNotification(record, second));  // every code of (proc, param)
    BroadcastNotification(NOTIFY_PRE_RENDER);
    BroadcastNotification(NOTIFY_POST_RENDER);
    EXPECT_TRUE(calls.empty());
}

TEST_F(NotifyTest, CallbackMayChangeTheRegistrationsDuringABroadcast) {
    RegisterNotification(meddle, nullptr, NOTIFY_PRE_RENDER);
    RegisterNotification(record, second, NOTIFY_PRE_RENDER);
    BroadcastNotification(NOTIFY_PRE_RENDER);
    // second was removed before its turn, and third joined too late for this round.
    EXPECT_EQ(calls, (std::vector<std::string>{"meddle:20"}));

    calls.clear();
    BroadcastNotification(NOTIFY_PRE_RENDER);
    // meddle registers third again in this round, but that is a duplicate and is refused, so third
    // still runs only once.
    EXPECT_EQ(calls, (std::vector<std::string>{"meddle:20", "third:20:-"}));
}

}  // namespace
