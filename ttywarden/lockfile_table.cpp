// SPDX-License-Identifier: Apache-2.0
// The records of the file arguments.
#include "warden.h"

#include <cstdlib>

// Allocates a zeroed array of lockfile records, then on destruction clears each record's owned
// strings before freeing the array that holds them.
lockfile_table::lockfile_table(unsigned count)
    : count_(count), records_(static_cast<lockfile *>(calloc(count, sizeof(lockfile)))) {
    if (!records_)
        DIE("calloc(%u, %zu): %m", count, sizeof(lockfile));
}

lockfile_table::~lockfile_table() {
    for (unsigned i = 0; i < count_; i++)
        lockfile_clear(&records_[i]);
    free(records_);
}
