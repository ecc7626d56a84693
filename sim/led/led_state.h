// SPDX-License-Identifier: Apache-2.0
// Reading a fake LED: what its attribute files say it shows.
#pragma once

#include <string>
#include <string_view>

// "on", "off", "fast blink", "slow blink", "untouched" (nothing written
// yet), or "unknown (...)" for any other combination. The files are plain
// files that writers overwrite from the start without truncating them, so
// each value is recognised by its beginning.
std::string led_state(std::string_view trigger, std::string_view brightness, std::string_view pattern);
