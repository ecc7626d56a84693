// SPDX-License-Identifier: Apache-2.0
// main() of every black-box test program: the cases run inside the sandbox.
#include "testkit.h"

static int run_tests(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

int main(int argc, char **argv) { return testkit::run_in_sandbox(argc, argv, run_tests); }
