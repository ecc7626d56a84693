// SPDX-License-Identifier: Apache-2.0
// Terminal attributes of a pseudo-terminal slave, read with the C library's
// termios (kept apart from the kernel's terminal header the tests use).
#pragma once

#include <optional>
#include <string>

// The control flags (c_cflag) of the slave at `path`, or nothing when it
// cannot be opened or read.
std::optional<unsigned> slave_control_flags(const std::string &path);
