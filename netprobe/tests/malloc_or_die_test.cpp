// SPDX-License-Identifier: Apache-2.0
// Page rounding of the client's file buffer.
#include "netprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Checks that malloc_or_die rounds requests up to whole pages and reports the size. Expected
// values come from the system's page size.
TEST(NetprobeMallocOrDie, RoundsUpToWholePagesAndGivesThatMuch) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        size_t requested;
        size_t rounded;
    };
    // With 4096-byte pages, 10000 needs three pages, 12288 bytes.
    const Case cases[] = {
        {2048, page}, {page, page}, {page + 1, 2 * page}, {10000, (10000 + page - 1) / page * page}, {1, page},
    };
    for (const Case &c : cases) {
        size_t got = 0;
        void *block = malloc_or_die(&got, c.requested);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(got, c.rounded) << "requested " << c.requested;
        memset(block, 0xa5, got);  // the whole rounded size is usable
        free(block);
    }
}

TEST(NetprobeMallocOrDie, ZeroStaysZero) {
    // Starts at 1, so a 0 afterwards must have been written by the call.
    size_t got = 1;
    free(malloc_or_die(&got, 0));
    EXPECT_EQ(got, 0u);
}
