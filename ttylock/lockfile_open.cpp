// SPDX-License-Identifier: Apache-2.0
// Inspecting an existing lock file under its advisory lock, and removing it
// when its owner is gone.
#include "ttylock.h"
#include "ttylock_trace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Records of every step below carry this function name.
static constexpr char func[] = "lockfile_open";

// How often the name is looked up again when the file it led to was replaced
// while we waited for its advisory lock.
static constexpr int max_looks = 3;

lock_content parse_lock_content(const char *text, size_t len) {
    if (len == 0)
        return {content_kind::empty, 0};
    int32_t pid;
    if (len == 4)
        memcpy(&pid, text, sizeof pid);
    else if ((pid = atoi(text)) == 0)
        return {content_kind::garbage, 0};
    return {pid < 0 ? content_kind::invalid : content_kind::pid, pid};
}

bool lock_owner_alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

static lock_result remove_stale(lockfile *f, lock_detail *found, pid_t stale_pid) {
    found->stale_pid = stale_pid;
    found->owner = 0;
    if (unlink(f->name) != 0) {
        int err = errno;
        LTRACE_AS(func, LOG_ERR, "Failed to unlink stale lockfile \"%s\"", f->name);
        return with_errno(ERROR, err);
    }
    LTRACE_AS(func, LOG_NOTICE, "Removed stale lockfile %s, pid = %d", f->name, stale_pid);
    return RESULT_STALE;
}

static void set_owner(lock_detail *found, pid_t *owner_out, pid_t owner) {
    if (owner_out)
        *owner_out = owner;
    found->owner = owner;
}

// Judges the locked file's content: the caller's own lock, a live owner's,
// or one to remove.
static lock_result judge(lockfile *f, const lock_params &p, lock_detail *found, pid_t *owner_out, const char *text,
                         size_t len) {
    lock_content content = parse_lock_content(text, len);
    switch (content.kind) {
    case content_kind::empty:
        LTRACE_AS(func, LOG_WARNING, "empty lockfile: %s", f->name);
        break;
    case content_kind::garbage:
        LTRACE_AS(func, LOG_WARNING, "lockfile %s contains garbage or bad PID: '%s'", f->name, text);
        break;
    case content_kind::invalid:
        LTRACE_AS(func, LOG_WARNING, "Invalid PID in lockfile: %d\n", content.pid);
        break;
    case content_kind::pid:
        break;
    }
    if (content.kind != content_kind::pid) {
        // No owner: without --pid the file is left alone as no lock.
        set_owner(found, owner_out, 0);
        return p.pid == 0 ? SUCCESS : remove_stale(f, found, 0);
    }

    pid_t owner = content.pid;
    set_owner(found, owner_out, owner);
    if (owner == p.pid)
        return SUCCESS;
    if (owner == 0)
        return remove_stale(f, found, 0);
    if (lock_owner_alive(owner))
        return with_errno(ALREADY_LOCKED, EEXIST);

    time_t now = time(nullptr);
    long age = static_cast<long>(now - f->st.st_mtime);
    if (f->st.st_mtime > now || age < p.stalesecs) {
        LTRACE_AS(func, LOG_NOTICE,
                  "Lockfile \"%s\" appears stale, but was modified too recently to remove (mtime is %d seconds "
                  "ago, --stalesecs is %u).",
                  f->name, static_cast<int>(age), static_cast<unsigned>(p.stalesecs));
        return STALE_BUT_RECENT;
    }
    return remove_stale(f, found, owner);
}

// One look at the file that `name` leads to. Sets `replaced` when, once its
// advisory lock was ours, the name no longer led to it: another run removed
// it meanwhile, and what the name leads to now was never inspected.
static lock_result look(lockfile *f, const lock_params &p, lock_detail *found, int *fd_out, pid_t *owner_out,
                        bool *replaced) {
    int fd = open(f->name, O_RDWR | O_NOCTTY);
    *fd_out = fd;
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT)
            return with_errno(FILE_NOT_FOUND, ENOENT);
        LTRACE_AS(func, LOG_ERR, "open(\"%s\", O_RDWR | O_NOCTTY): %m", f->name);
        return with_errno(ERROR, err);
    }
    if (fstat(fd, &f->st) != 0) {
        int err = errno;
        LTRACE_AS(func, LOG_ERR, "fstat(%d): %m", fd);
        return with_errno(ERROR, err);
    }
    if (!S_ISREG(f->st.st_mode)) {
        LTRACE_AS(func, LOG_ERR, "lockfile %s not a regular file.", f->name);
        return NOT_REGULAR_FILE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EAGAIN)
            return with_errno(ALREADY_FLOCKED, EAGAIN);
        LTRACE_AS(func, LOG_ERR, "flock(%d, LOCK_NB | LOCK_EX): %m", fd);
        return with_errno(ERROR, err);
    }

    struct stat now;
    if (stat(f->name, &now) != 0 || now.st_dev != f->st.st_dev || now.st_ino != f->st.st_ino) {
        *replaced = true;
        return with_errno(ALREADY_FLOCKED, EAGAIN);
    }

    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    if (n < 0) {
        int err = errno;
        LTRACE_AS(func, LOG_ERR, "read(): %m");
        return with_errno(ERROR, err);
    }
    text[n] = '\0';
    return judge(f, p, found, owner_out, text, static_cast<size_t>(n));
}

lock_result lockfile_open(lockfile *f, const lock_params &p, lock_detail *found, int *fd_out, pid_t *owner_out) {
    int fd = -1;
    lock_result result = SUCCESS;
    for (int looks = 0; looks < max_looks; looks++) {
        bool replaced = false;
        result = look(f, p, found, &fd, owner_out, &replaced);
        if (!replaced)
            break;
        close(fd);
        fd = -1;
    }
    if (fd_out)
        *fd_out = fd;
    else if (fd != -1)
        close(fd);
    return result;
}
