/*
 * Checks that set changes only the named flag, that reset clears both, and that a rejected name
 * leaves the flags as they were.
 */
#include "mute_state.hpp"

#include <string>

#include <gtest/gtest.h>

namespace skivra::audio_capture {
namespace {

TEST(MuteState, SetsOnlyTheNamedSourceAndResetsBoth) {
  MuteState mutes;
  EXPECT_EQ(mutes.flags(), (MuteState::Flags{false, false}));
  ASSERT_TRUE(mutes.set("microphone", true));
  EXPECT_EQ(mutes.flags(), (MuteState::Flags{false, true}));
  ASSERT_TRUE(mutes.set("system", true));
  ASSERT_TRUE(mutes.set("microphone", false));
  EXPECT_EQ(mutes.flags(), (MuteState::Flags{true, false}));
  mutes.reset();
  EXPECT_EQ(mutes.flags(), (MuteState::Flags{false, false}));
}

TEST(MuteState, RejectsAnyOtherNameWithTheNameInTheText) {
  MuteState mutes;
  ASSERT_TRUE(mutes.set("system", true));
  // Other cases, abbreviations, a trailing space and names outside the two sources are all
  // rejected, and the error repeats the name after the fixed prefix.
  for (const std::string name : {"Microphone", "SYSTEM", "mic", "system ", "", "mixed"}) {
    const auto result = mutes.set(name, false);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Unsupported audio capture source: " + name);
  }
  EXPECT_EQ(mutes.flags(), (MuteState::Flags{true, false}));
}

}  // namespace
}  // namespace skivra::audio_capture
