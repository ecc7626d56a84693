// SPDX-License-Identifier: Apache-2.0
// Page-rounded allocation that ends the program when it fails.
#include "netprobe.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

void *malloc_or_die(size_t *size_out, size_t size) {
    errno = 0;
    long page = sysconf(_SC_PAGESIZE);
    if (page < 1)
        DIE("sysconf(_SC_PAGESIZE): %m: %m");
    size_t page_size = static_cast<size_t>(page);
    size_t rounded = (size + page_size - 1) / page_size * page_size;
    *size_out = rounded;
    void *block = malloc(rounded);
    if (!block)
        DIE("malloc(%zu) failed: %m: %m", rounded);
    return block;
}
