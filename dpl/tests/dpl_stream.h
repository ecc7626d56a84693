// SPDX-License-Identifier: Apache-2.0
// Datagrams for the monitors' stream tests: random noise and a valid
// primitive that carries a number, so that its printed line can be found.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace dpl_stream {

// 1 to 1024 bytes of any value, most often behind a frame type byte.
inline std::string noise(std::mt19937 &random) {
    std::string datagram(1 + random() % 1024, '\0');
    for (char &byte : datagram)
        byte = static_cast<char>(random());
    if (random() % 4 != 0)
        datagram[0] = static_cast<char>(0xF1 + random() % 7);
    return datagram;
}

// IP_CALL_START_REQ dialing "#q" and `number` in six digits: 20 bytes,
// decoded as " DIALING: #q000042".
inline std::string numbered_call_start(int number) {
    char digits[16];
    snprintf(digits, sizeof digits, "#q%06d", number % 1000000);
    return std::string("\x81\x10\x00\xA8\x05\x00\x00\x00\x00\x91\x00", 11) + digits + std::string(1, '\0');
}

// Runs `round` with its number and one random source, seeded the same way
// every time, for `duration` and at most 2000 times; a round that returns
// false ends the run. Returns the number of rounds that succeeded.
inline int rounds_for(std::chrono::seconds duration, const std::function<bool(int, std::mt19937 &)> &round) {
    std::mt19937 random(20261216);
    auto end = std::chrono::steady_clock::now() + duration;
    int done = 0;
    while (std::chrono::steady_clock::now() < end && done < 2000 && round(done, random))
        ++done;
    return done;
}

}  // namespace dpl_stream
