/*
 * Checks log calls and property calls against the hooks that expose what they recorded. Messages
 * are collected between the capture's begin and end; the property test resets first because its
 * opening read expects an unset key.
 */
#include <android/log.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "platform/test_hooks.h"

TEST(PlatformLog, CapturesFormattedMessages) {
  PlatformLogCaptureBegin();
  __android_log_print(ANDROID_LOG_INFO, "TAG", "value %d %s\n", 7, "x");
  __android_log_write(ANDROID_LOG_ERROR, "T2", "plain");
  auto lines = PlatformLogCaptureEnd();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_INFO);
  EXPECT_EQ(lines[0].tag, "TAG");
  EXPECT_EQ(lines[0].text, "value 7 x\n");
  EXPECT_EQ(lines[1].text, "plain");
  // The capture has ended, so this message must leave the captured list empty.
  __android_log_print(ANDROID_LOG_INFO, "TAG", "not kept");
  EXPECT_TRUE(PlatformLogCaptured().empty());
}

TEST(PlatformLog, DiscardDropsMessagesUntilTurnedOff) {
  PlatformLogCaptureBegin();
  PlatformLogDiscard(true);
  // A discarded message still returns its formatted length: "dropped 12" has 10 characters.
  EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "TAG", "dropped %d", 12), 10);
  PlatformLogDiscard(false);
  __android_log_print(ANDROID_LOG_INFO, "TAG", "kept");
  auto lines = PlatformLogCaptureEnd();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "kept");
}

TEST(PlatformProperties, SetGetAndHistory) {
  PlatformPropertyReset();
  char buf[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("a.b", buf, "dflt"), 4);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(property_set("a.b", "001_0000"), 0);
  EXPECT_EQ(property_set("a.b", "100_0000"), 0);
  EXPECT_EQ(PlatformPropertyValue("a.b"), "100_0000");
  // The history keeps the overwritten value as well as the current one.
  EXPECT_EQ(PlatformPropertyHistory("a.b").size(), 2u);
  EXPECT_EQ(property_get("a.b", buf, nullptr), 8);
  EXPECT_STREQ(buf, "100_0000");
  EXPECT_EQ(property_set(nullptr, "x"), -1);
  // PROPERTY_VALUE_MAX characters leave no room for the terminator, so the set is refused.
  EXPECT_EQ(property_set("a", std::string(PROPERTY_VALUE_MAX, 'x').c_str()), -1);
}
