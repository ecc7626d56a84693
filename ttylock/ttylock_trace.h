// SPDX-License-Identifier: Apache-2.0
// Records of the lock code: the function named in the call, as users of the
// lock tools have always seen them.
#pragma once

#include "log.h"

inline constexpr char ttylock_source[] = "ttylock";

#define LTRACE(level, ...) trace(ttylock_source, __LINE__, __func__, (level), __VA_ARGS__)
#define LTRACE_AS(func, level, ...) trace(ttylock_source, __LINE__, (func), (level), __VA_ARGS__)
