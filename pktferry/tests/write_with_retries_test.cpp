// SPDX-License-Identifier: Apache-2.0
// The retry rule for interface writes that accept no byte.
#include "pktferry.h"

#include <gtest/gtest.h>

namespace {

int calls;
int zero_writes;  // how many calls accept nothing before one succeeds

ssize_t fake_write(int, const void *, size_t count) {
    return ++calls <= zero_writes ? 0 : static_cast<ssize_t>(count);
}

ssize_t failing_write(int, const void *, size_t) {
    ++calls;
    return -1;
}

}  // namespace

TEST(WriteWithRetries, TriesAgainOnlyWhileNothingIsAcceptedUpToTenTimes) {
    struct Case {
        int zero_writes;
        ssize_t result;
        int calls;
    };
    const Case cases[] = {
        {0, 5, 1},    // accepted at once
        {3, 5, 4},    // accepted by the third retry
        {10, 5, 11},  // accepted by the tenth retry
        {11, 0, 11},  // nothing after ten retries: the caller times out
    };
    for (const auto &c : cases) {
        calls = 0;
        zero_writes = c.zero_writes;
        EXPECT_EQ(write_with_retries(fake_write, 3, "hello", 5), c.result) << c.zero_writes;
        EXPECT_EQ(calls, c.calls) << c.zero_writes;
    }
}

TEST(WriteWithRetries, AFailedWriteIsNotTriedAgain) {
    calls = 0;
    EXPECT_EQ(write_with_retries(failing_write, 3, "hello", 5), -1);
    EXPECT_EQ(calls, 1);
}
