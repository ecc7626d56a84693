// SPDX-License-Identifier: Apache-2.0
// The lock-file record, and how a file argument becomes a lock-file path:
// a device under /dev/ gives "<lock dir>/LCK.." plus its name with every "/"
// turned into "_"; any other path is taken as the lock file itself.
#include "ttylock.h"
#include "ttylock_trace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Fills in a lock-file record from its argument: lockfile_resolve clears the record, canonicalises
// the argument, then lets the resolved path and the mode decide between a derived name, the path
// itself and a refusal. The record owns its tty and name strings, while arg is only borrowed.
// After a refusal both strings are null, because they are set only once every check has passed.
static constexpr char dev_prefix[] = "/dev/";
static constexpr size_t dev_prefix_len = sizeof dev_prefix - 1;
static constexpr char lock_prefix[] = "LCK..";

// Saves arg across the reset, since assigning an empty record wipes every field. A zeroed or
// already cleared record is fine here, as free accepts null.
void lockfile_clear(lockfile *f) {
    const char *arg = f->arg;
    free(f->name);
    free(f->tty);
    *f = lockfile{};
    f->arg = arg;
}

static char *copy_or_die(const char *text) {
    char *copy = strdup(text);
    if (!copy)
        DIE("strdup: %m");
    return copy;
}

static void lockfile_dump(const lockfile *f) {
    LTRACE(LOG_DEBUG, "(struct lockfile *)0x%p {\n    arg:  '%s'\n    tty:  '%s'\n    name: '%s'\n}",
           static_cast<const void *>(f), f->arg, f->tty ? f->tty : "", f->name ? f->name : "");
}

static bool is_device_path(const char *path) {
    return strncmp(path, dev_prefix, dev_prefix_len) == 0 && path[dev_prefix_len] != '\0';
}

lock_result lockfile_resolve(lockfile *f, lock_mode mode, const lock_params &p) {
    lockfile_clear(f);
    if (f->arg[0] == '\0') {
        LTRACE(LOG_ERR, "Empty file name.  Nope.");
        return USAGE_ERROR;
    }

    char resolved[PATH_MAX];
    // Symlinks and ".." are gone before the /dev/ test, so a link elsewhere that leads to a device
    // counts as that device. Only ENOENT is returned to the caller; other failures end the
    // program.
    if (!realpath(f->arg, resolved)) {
        if (errno != ENOENT)
            die(ttylock_source, __LINE__, __func__, "realpath(\"%s\"): %m", f->arg);
        LTRACE(LOG_ERR, "File \"%s\" does not exist.", f->arg);
        return with_errno(FILE_NOT_FOUND, ENOENT);
    }

    if (is_device_path(resolved)) {
        if (mode == MODE_UNLOCK) {
            LTRACE(LOG_ERR, "unlock action requires path to lock file, not a /dev device");
            return USAGE_ERROR;
        }
        char name[PATH_MAX];
        size_t prefix_len = strlen(p.lock_dir) + 1 + sizeof lock_prefix - 1;
        size_t len = static_cast<size_t>(
            snprintf(name, sizeof name, "%s/%s%s", p.lock_dir, lock_prefix, resolved + dev_prefix_len));
        // snprintf returns the length it needed, so a cut name shows up here. This must come
        // before the replace, whose end would otherwise lie beyond the array.
        if (len >= sizeof name) {
            LTRACE(LOG_ERR, "Lock file name for \"%s\" is too long.", resolved);
            return with_errno(ERROR, ENAMETOOLONG);
        }
        // Starts after the prefix to keep the lock directory's own slashes: with "/var/lock"
        // prefix_len is 9 + 1 + 5 = 15, and "net/tun" after it becomes "net_tun".
        std::replace(name + prefix_len, name + len, '/', '_');
        f->tty = copy_or_die(resolved);
        f->name = copy_or_die(name);
    } else {
        if (mode == MODE_LOCK) {
            LTRACE(LOG_ERR,
                   "lock action expects path to device file in the dev file system mounted at /dev, but got "
                   "'%s' (realpath '%s'). If you really want to create a lock file for %s, consider adding a "
                   "--force option to this program.",
                   f->arg, resolved, resolved);
            return USAGE_ERROR;
        }
        f->name = copy_or_die(resolved);
    }
    lockfile_dump(f);
    return SUCCESS;
}
