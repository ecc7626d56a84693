// SPDX-License-Identifier: Apache-2.0
// The three actions on one lock file: lock, unlock and is-locked.
#include "ttylock.h"
#include "ttylock_trace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr int lock_attempts = 3;
static constexpr useconds_t flocked_backoff_us = 1000;

// Writes "%10d\n" of the caller's PID to a fresh file beside the lock file and links it
// to the lock name, so that the lock file never exists without its PID: a
// run that meets it always reads the owner. Sets `taken` when the name exists.
// Failures are reported as the creation of the lock name itself.
static lock_result create_lock_file(lockfile *f, pid_t pid, bool *taken) {
    static constexpr char func[] = "lockfile_lock";
    char temp[PATH_MAX];
    const char *slash = strrchr(f->name, '/');
    snprintf(temp, sizeof temp, "%.*s/.ttywarden.XXXXXX", static_cast<int>(slash - f->name), f->name);

    int fd = mkstemp(temp);
    if (fd < 0) {
        int err = errno;
        LTRACE_AS(func, LOG_ERR, "open(\"%s\", O_WRONLY | O_CREAT | O_EXCL): %m", f->name);
        return with_errno(ERROR, err);
    }
    mode_t mask = umask(0);
    umask(mask);
    char text[16];
    int len = snprintf(text, sizeof text, "%10d\n", pid);
    lock_result result = SUCCESS;
    ssize_t written = write(fd, text, static_cast<size_t>(len));
    if (written != len) {
        int err = written < 0 ? errno : ENOSPC;
        errno = err;
        LTRACE_AS(func, LOG_ERR, "write(): %m");
        result = with_errno(ERROR, err);
    } else if (fchmod(fd, 0644 & ~mask) != 0 || link(temp, f->name) != 0) {
        int err = errno;
        if (err == EEXIST) {
            *taken = true;
        } else {
            LTRACE_AS(func, LOG_ERR, "open(\"%s\", O_WRONLY | O_CREAT | O_EXCL): %m", f->name);
            result = with_errno(ERROR, err);
        }
    }
    unlink(temp);
    close(fd);
    return result;
}

lock_result lockfile_lock(lockfile *f, const lock_params &p, lock_detail *found) {
    for (int attempt = 1;; attempt++) {
        lock_result result = lockfile_resolve(f, MODE_LOCK, p);
        if (result != SUCCESS)
            return result;

        bool taken = false;
        result = create_lock_file(f, p.pid, &taken);
        if (!taken) {
            if (result == SUCCESS)
                found->owner = p.pid;
            return result;
        }

        int fd = -1;
        result = lockfile_open(f, p, found, &fd, nullptr);
        if (fd != -1)
            close(fd);
        switch (result_kind(result)) {
        case RESULT_STALE:
            if (attempt < lock_attempts)
                continue;
            return result;
        case FILE_NOT_FOUND:
            // Released between our link and our open: the name is free again.
            // Should it vanish at every attempt, other runs are busy with it.
            if (attempt < lock_attempts)
                continue;
            return with_errno(ALREADY_FLOCKED, EAGAIN);
        case ALREADY_FLOCKED:
            usleep(flocked_backoff_us);
            if (attempt < lock_attempts)
                continue;
            return result;
        default:
            return result;
        }
    }
}

// Removes a resolved lock file when the caller owns it (or it was stale).
lock_result lockfile_remove_own(lockfile *f, const lock_params &p, lock_detail *found) {
    int fd = -1;
    lock_result result = lockfile_open(f, p, found, &fd, nullptr);
    if (result == SUCCESS && unlink(f->name) != 0) {
        int err = errno;
        LTRACE_AS("lockfile_unlock", LOG_ERR, "unlink(\"%s\"): %m", f->name);
        result = with_errno(ERROR, err);
    }
    if (fd != -1)
        close(fd);
    return result;
}

lock_result lockfile_unlock(lockfile *f, const lock_params &p, lock_detail *found) {
    lock_result result = lockfile_resolve(f, MODE_UNLOCK, p);
    return result == SUCCESS ? lockfile_remove_own(f, p, found) : result;
}

// No lock file means not locked.
lock_result lockfile_is_locked(lockfile *f, const lock_params &p, lock_detail *found, int *fd_out) {
    lock_result result = lockfile_resolve(f, MODE_IS_LOCKED, p);
    if (result == SUCCESS)
        result = lockfile_open(f, p, found, fd_out, nullptr);
    if (result_kind(result) == FILE_NOT_FOUND)
        result = SUCCESS;
    return result;
}
