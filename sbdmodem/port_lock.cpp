// SPDX-License-Identifier: Apache-2.0
// The port's UUCP lock, with the rules ttywarden follows.
#include "port_lock.h"

#include "sbdmodem.h"
#include "ttylock.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// A dead owner's lock file is removed once it is this old, as ttywarden does.
constexpr int32_t stale_secs = 4;

// The lock file taken: released by its own name, since the device it was
// named after may be gone by then (an unplugged adapter).
char held[path_size] = "";

lock_params params() { return lock_params{settings.lock_dir, getpid(), stale_secs}; }

}  // namespace

bool port_lock(const char *device) {
    lock_detail found{};
    lock_result result = ttylock_take(device, params(), &found);
    if (result == SUCCESS) {
        lockfile f{};
        f.arg = device;
        if (lockfile_resolve(&f, MODE_LOCK, params()) == SUCCESS)
            snprintf(held, sizeof held, "%s", f.name);
        lockfile_clear(&f);
        return true;
    }
    if (result_kind(result) == ALREADY_LOCKED)
        TRACE(LOG_WARNING, "%s is locked by process %d: waiting for it", device, static_cast<int>(found.owner));
    else
        TRACE(LOG_WARNING, "%s cannot be locked (result %u, %s)", device, result_type(result),
              strerror(result_errno(result)));
    return false;
}

void port_unlock() {
    if (!held[0])
        return;
    lockfile f{};
    f.arg = held;
    lock_detail found{};
    lock_result result = lockfile_unlock(&f, params(), &found);
    if (result != SUCCESS)
        TRACE(LOG_WARNING, "releasing the lock %s: result %u", held, result_type(result));
    lockfile_clear(&f);
    held[0] = '\0';
}
