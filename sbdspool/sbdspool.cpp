// SPDX-License-Identifier: Apache-2.0
// Spool file naming, atomic writes, selection and reader locks.
#include "sbdspool.h"
#include "sbdspool_listing.h"

#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr size_t path_size = 4096;

#define TRACE_AS(func, level, ...) trace(__FILE_NAME__, __LINE__, (func), (level), __VA_ARGS__)

// Writes all of `data`, however many calls the file system takes. 0 or the
// errno value of the write that failed (ENOSPC on a full spool).
static int write_all(int fd, const void *data, size_t len) {
    const char *at = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, at, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;  // nothing stored and no reason given: never loop on it
        at += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Flushes the directory entry of a rename or an unlink to the disk when the
// caller asked for durability; a failure is recorded under `func`.
static void sync_directory(const char *dir, const char *func, sbdspool_durability durability) {
    if (durability != sbdspool_durability::synced)
        return;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = fd < 0 ? errno : fsync(fd) == 0 ? 0 : errno;
    if (fd >= 0)
        close(fd);
    if (err != 0) {
        errno = err;
        TRACE_AS(func, LOG_ERR, "fsync failed on directory %s: %m", dir);
    }
}

int sbdspool_writefile(const char *dir, const char *name, const void *data, size_t len, const char *func,
                       sbdspool_durability durability) {
    char path[path_size];
    char tmp[path_size + 4];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    snprintf(tmp, sizeof tmp, "%s.tmp", path);

    int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        int err = errno;
        TRACE_AS(func, LOG_ERR, "create file %s failed: %m", tmp);
        return err;
    }
    // A message cut short is never published as whole.
    if (int err = write_all(fd, data, len); err != 0) {
        errno = err;
        TRACE_AS(func, LOG_ERR, "write failed on %s: %m", tmp);
        close(fd);
        unlink(tmp);
        return err;
    }
    // Durable: the bytes are on the disk before the name makes them visible.
    if (durability == sbdspool_durability::synced && fsync(fd) != 0) {
        int err = errno;
        TRACE_AS(func, LOG_ERR, "fsync failed on %s: %m", tmp);
        close(fd);
        unlink(tmp);
        return err;
    }
    close(fd);
    // A message that is still waiting to be sent is never replaced.
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) != 0) {
        int err = errno;
        TRACE_AS(func, LOG_ERR, "renamed %s to %s failed: %m", tmp, path);
        unlink(tmp);
        return err;
    }
    // The message is in place and will be sent; a power cut may still lose
    // its name, which the record says.
    sync_directory(dir, func, durability);
    return 0;
}

int sbdspool_removefile(const char *dir, const char *name, const char *func, sbdspool_durability durability) {
    char path[path_size];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    if (unlink(path) != 0) {
        int err = errno;
        if (err != ENOENT)
            TRACE_AS(func, LOG_ERR, "unlink(\"%s\") failed: %m", path);
        return err;
    }
    sync_directory(dir, func, durability);
    return 0;
}

bool sbdspool_name_number(const char *name, long long *value) {
    char *end;
    errno = 0;
    long long v = strtoll(name, &end, 10);
    if (end == name || errno == ERANGE)
        return false;
    *value = v;
    return true;
}

bool sbdspool_temporary(const char *name) {
    size_t len = strlen(name);
    return len >= 4 && strcmp(name + len - 4, ".tmp") == 0;
}

bool sbdspool_numbered(const char *name, long long *value) {
    return !sbdspool_temporary(name) && sbdspool_name_number(name, value);
}

bool sbdspool_nextfilename(const char *dir, char *name, size_t size) {
    sbdspool_listing listing(dir);
    if (!listing.ok()) {
        TRACE(LOG_ERR, "scandir failed with error %s", strerror(errno));
        return false;
    }
    long long max = 0;
    for (int i = 0; i < listing.count(); i++) {
        long long value;
        if (sbdspool_name_number(listing.name(i), &value) && value > max)
            max = value;
    }
    snprintf(name, size, "%010lli.sbd", max + 1);
    return true;
}

bool sbdspool_lastfile(const char *dir, char *name, size_t size) {
    sbdspool_listing listing(dir);
    if (!listing.ok()) {
        TRACE(LOG_ERR, "scandir failed with error %s", strerror(errno));
        return false;
    }
    for (int i = 0; i < listing.count(); i++) {
        long long value;
        if (sbdspool_numbered(listing.name(i), &value)) {
            snprintf(name, size, "%s", listing.name(i));
            return true;
        }
    }
    return false;
}

ssize_t sbdspool_readfile(const char *path, void *buf, size_t capacity) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        TRACE(LOG_ERR, "open on file %s failed with error %s", path, strerror(errno));
        return -1;
    }
    ssize_t n = read(fd, buf, capacity);
    if (n < 0)
        TRACE(LOG_ERR, "read on file %s failed with error %s", path, strerror(errno));
    close(fd);
    return n;
}

// Removes the stale lock open as `fd` (status `st`), and nothing else. Readers
// that found it stale at once serialise on its advisory lock; only the one
// that still finds the same file under the name once it holds that lock
// removes it. The others would remove a fresh lock taken meanwhile, and two
// readers would then deliver one file.
static void remove_stale_lock(const char *lockpath, int fd, const struct stat &st) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return;  // another reader is removing it
    struct stat now;
    if (stat(lockpath, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        unlink(lockpath);
}

int lock_file(const char *lockpath) {
    TRACE(LOG_DEBUG, "name=%s", lockpath);
    int fd = open(lockpath, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        TRACE(LOG_DEBUG, "fd = %d", fd);
        char pid[24];
        int n = snprintf(pid, sizeof pid, "%d\n", getpid());
        if (write(fd, pid, static_cast<size_t>(n)) < 0) {
            int err = errno;
            TRACE(LOG_ERR, "write pid to %s failed: %m", lockpath);
            close(fd);
            unlink(lockpath);
            return err;
        }
        TRACE(LOG_DEBUG, "wrote '%s'", pid);
        close(fd);
        return 0;
    }

    int err = errno;
    TRACE(LOG_DEBUG, "lock file creation failed with %m");
    if (err != EEXIST) {
        TRACE(LOG_ERR, "open failed trying to create lock file %s: %m", lockpath);
        return err;
    }
    fd = open(lockpath, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT ? EAGAIN : errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int stat_err = errno;
        TRACE(LOG_ERR, "stat failed on %s", lockpath);
        close(fd);
        return stat_err;
    }
    if (time(nullptr) - st.st_mtime > sbdspool_lock_stale_secs)
        remove_stale_lock(lockpath, fd, st);  // the next pass can take it
    TRACE(LOG_DEBUG, "I guess %s it exists and is good", lockpath);
    close(fd);
    return EEXIST;
}
