// SPDX-License-Identifier: Apache-2.0
// Fuzz inputs that stand for a run of datagrams: each datagram is a two-byte
// big-endian length (taken modulo `largest` + 1, and cut to what is left)
// followed by that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Calls `take` with each datagram of the input, in order.
template <typename Take> void for_each_datagram(std::span<const uint8_t> input, size_t largest, Take take) {
    while (input.size() >= 2) {
        size_t length = ((size_t{input[0]} << 8) | input[1]) % (largest + 1);
        input = input.subspan(2);
        if (length > input.size())
            length = input.size();
        take(input.first(length));
        input = input.subspan(length);
    }
}
