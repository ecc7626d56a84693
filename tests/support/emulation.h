// SPDX-License-Identifier: Apache-2.0
// Tests of a cross build run on the development host through qemu-user
// (binfmt_misc). A few kernel interfaces do not pass through the user-mode
// emulator; the cases that need them skip there, with the reason, and only
// there: host builds never define BOX_EMULATED_TARGET.
#pragma once

#include <gtest/gtest.h>

namespace testkit {

#ifdef BOX_EMULATED_TARGET
inline constexpr bool emulated_target = true;
#else
inline constexpr bool emulated_target = false;
#endif

}  // namespace testkit

// Skips the current case on the emulated target, saying why.
#define SKIP_UNDER_EMULATOR(reason)                                             \
    do {                                                                        \
        if (testkit::emulated_target)                                           \
            GTEST_SKIP() << "not under qemu-user: " << (reason);                \
    } while (0)
