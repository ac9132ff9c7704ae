// The pack states' names that the status line and the fleet's messages share.
#include "manager/core/pack_state_text.h"

#include <gtest/gtest.h>

#include <string>

#include "manager/host/status_line.h"

namespace tesl {
namespace {

TEST(PackStateText, TheFourNamesAndBack) {
    const std::pair<PackState, std::string> names[] = {{PackState::NotPresent, "NotPresent"},
                                                       {PackState::InUse, "InUse"},
                                                       {PackState::Standby, "Standby"},
                                                       {PackState::Charging, "Charging"}};
    for (const auto& [state, name] : names) {
        EXPECT_EQ(PackStateText(state, "?"), name);
        // The parse gives an optional, and an empty one never equals a state, so an unrecognised
        // name fails here as well.
        EXPECT_EQ(PackStateFromText(name), state) << name;
        EXPECT_EQ(PackStateName(state), name) << "the status line's name";
    }
}

TEST(PackStateText, AValueOutsideTheStatesGivesTheCallersFallback) {
    // 7 matches none of the four states.
    const auto stray = static_cast<PackState>(7);
    EXPECT_STREQ(PackStateText(stray, "?"), "?");
    // The fallback is handed back as it is, even when it spells a real state; parsed again, this
    // one would read as NotPresent.
    EXPECT_STREQ(PackStateText(stray, "NotPresent"), "NotPresent");
    EXPECT_STREQ(PackStateName(stray), "?") << "the status line keeps its own";
}

TEST(PackStateText, OnlyTheExactNamesAreStates) {
    // Case and a trailing space both count, and the "?" fallback doesn't parse back into a state.
    for (const char* text : {"", "inuse", "InUse ", "Unknown", "?"})
        EXPECT_FALSE(PackStateFromText(text).has_value()) << text;
}

}  // namespace
}  // namespace tesl
