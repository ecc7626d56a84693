// SPDX-License-Identifier: Apache-2.0
// The service's reply as printable text.
#pragma once

#include <cstddef>
#include <span>

// Characters of escaped text per reply byte at most.
inline constexpr size_t escaped_per_byte = 4;

// Printable ASCII as it is, every other byte as "\x" and two hex digits.
// `text` holds escaped_per_byte characters per byte and the terminator.
void escape_reply(std::span<const unsigned char> reply, char *text);
