// SPDX-License-Identifier: Apache-2.0
// What the fake LED reads from its attribute files.
#include "led_state.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *trigger, *brightness, *pattern, *state;
};

// Writers overwrite from the start without truncating, so leftovers of a
// longer earlier value follow the new one.
const Case cases[] = {
    {"", "", "", "untouched"},
    {"none", "1", "", "on"},
    {"none", "0", "", "off"},
    {"nonern", "0", "0 1000 1 1000", "off"},
    {"pattern", "1", "0 100 1 100", "fast blink"},
    {"pattern", "1", "0 1000 1 1000", "slow blink"},
    {"pattern", "", "0 100 1 10000", "fast blink"},
    {"pattern", "", "1 1", "unknown (pattern '1 1')"},
    {"timer", "", "", "unknown (trigger 'timer')"},
    {"none", "", "", "unknown (brightness '')"},
};

TEST(LedState, AttributesGiveTheVisibleState) {
    for (const auto &c : cases)
        EXPECT_EQ(led_state(c.trigger, c.brightness, c.pattern), c.state)
            << c.trigger << " / " << c.brightness << " / " << c.pattern;
}

}  // namespace
