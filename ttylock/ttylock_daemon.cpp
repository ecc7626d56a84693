// SPDX-License-Identifier: Apache-2.0
// The lock of a daemon's own tty: taken in one attempt, released on close.
#include "ttylock.h"

lock_result ttylock_take(const char *tty, const lock_params &p, lock_detail *found) {
    lockfile f{};
    f.arg = tty;
    lock_result result = lockfile_lock(&f, p, found);
    lockfile_clear(&f);
    return result;
}

lock_result ttylock_release(const char *tty, const lock_params &p) {
    lockfile f{};
    f.arg = tty;
    lock_detail found{};
    lock_result result = lockfile_resolve(&f, MODE_LOCK, p);
    if (result == SUCCESS)
        result = lockfile_remove_own(&f, p, &found);
    lockfile_clear(&f);
    return result;
}
