// SPDX-License-Identifier: Apache-2.0
// Decodes the trigger, brightness and pattern attributes of a fake LED.
#include "led_state.h"

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string led_state(std::string_view trigger, std::string_view brightness, std::string_view pattern) {
    if (trigger.empty())
        return "untouched";
    if (starts_with(trigger, "none")) {
        if (starts_with(brightness, "0"))
            return "off";
        if (!brightness.empty() && brightness[0] >= '1' && brightness[0] <= '9')
            return "on";
        return "unknown (brightness '" + std::string(brightness) + "')";
    }
    if (starts_with(trigger, "pattern")) {
        // The slow pattern is tested first: the fast one is a prefix of
        // what remains when it overwrites the slow one.
        if (starts_with(pattern, "0 1000 1 1000"))
            return "slow blink";
        if (starts_with(pattern, "0 100 1 100"))
            return "fast blink";
        return "unknown (pattern '" + std::string(pattern) + "')";
    }
    return "unknown (trigger '" + std::string(trigger) + "')";
}
