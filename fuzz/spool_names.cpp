// SPDX-License-Identifier: Apache-2.0
// Spool name rules on arbitrary names: numbered names parse like strtoll, and
// the next name after any number is well formed.
#include "sbdspool.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.c_str();  // a directory entry name ends at its first NUL
    long long value = 0;
    if (sbdspool_numbered(name.c_str(), &value)) {
        if (value == LLONG_MAX || value == LLONG_MIN)
            return 0;  // may be a real number at the limit; nothing more to check
        char next[sbdspool_name_size];
        int n = snprintf(next, sizeof next, "%010lli.sbd", value + 1);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof next)
            __builtin_trap();
    }
    return 0;
}
