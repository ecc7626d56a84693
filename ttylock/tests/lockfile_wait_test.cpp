// SPDX-License-Identifier: Apache-2.0
// The millisecond arithmetic of a waiting lock, with the values that pass 31
// bits: weeks of uptime and lock files dated weeks ahead by a clock that
// stepped back.
#include "ttylock.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

constexpr time_t day_s = 86400;

TEST(LockWaitArithmetic, ClockReadingsPastTwentyFiveDays) {
    struct Case {
        timespec t;
        int64_t ms;
    } cases[] = {
        {{0, 999999999}, 999},
        {{24 * day_s, 0}, 2073600000},
        {{25 * day_s, 500000000}, 2160000500},
        {{400 * day_s, 1000000}, 34560000001},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clock_ms(c.t), c.ms) << c.t.tv_sec;
}

TEST(LockWaitArithmetic, TimeUntilAFileTurnsStale) {
    const timespec now = {1700000000, 250000000};
    struct Case {
        time_t mtime;
        int32_t stalesecs;
        int64_t ms;
    } cases[] = {
        {now.tv_sec - 60, 4, 0},
        {now.tv_sec - 4, 4, 0},
        {now.tv_sec - 2, 4, 1750},
        {now.tv_sec, 0, 0},
        {now.tv_sec + 30 * day_s, 4, (int64_t{30} * day_s + 4) * 1000 - 250},
        {now.tv_sec - 1, INT32_MAX, (int64_t{INT32_MAX} - 1) * 1000 - 250},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ms_until_stale(c.mtime, c.stalesecs, now), c.ms) << c.mtime - now.tv_sec << " " << c.stalesecs;
}

}  // namespace
