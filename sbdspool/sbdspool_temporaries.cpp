// SPDX-License-Identifier: Apache-2.0
// Temporary files that a write cut short left behind: no reader takes them,
// and their writer is gone, so a writer clears old ones when it starts.
#include "sbdspool.h"
#include "sbdspool_listing.h"

#include "log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

// Far longer than any write takes, so that another writer's file in progress
// is never touched.
static constexpr time_t temporary_stale_secs = 3600;

int sbdspool_remove_old_temporaries(const char *dir) {
    sbdspool_listing listing(dir);
    if (!listing.ok())
        return -1;  // the writes that follow report the directory
    time_t now = time(nullptr);
    int removed = 0;
    for (int i = 0; i < listing.count(); i++) {
        const char *name = listing.name(i);
        if (!sbdspool_temporary(name))
            continue;
        char path[PATH_MAX];
        if (snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path))
            continue;
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < temporary_stale_secs)
            continue;
        if (unlink(path) != 0) {
            TRACE(LOG_ERR, "unlink of %s failed with error %s", path, strerror(errno));
            continue;
        }
        TRACE(LOG_NOTICE, "removed %s, left by a write that did not end", path);
        removed++;
    }
    return removed;
}
