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
#include <sys/stat.h>
#include <unistd.h>

constexpr size_t path_size = 4096;

#define TRACE_AS(func, level, ...) trace(__FILE_NAME__, __LINE__, (func), (level), __VA_ARGS__)

int sbdspool_writefile(const char *dir, const char *name, const void *data, size_t len, const char *func) {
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
    if (write(fd, data, len) < 0) {
        int err = errno;
        TRACE_AS(func, LOG_ERR, "write failed on %s: %m", tmp);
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
    return 0;
}

bool sbdspool_numbered(const char *name, long long *value) {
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

bool sbdspool_nextfilename(const char *dir, char *name, size_t size) {
    sbdspool_listing listing(dir);
    if (!listing.ok()) {
        TRACE(LOG_ERR, "scandir failed with error %s", strerror(errno));
        return false;
    }
    long long max = 0;
    for (int i = 0; i < listing.count(); i++) {
        long long value;
        if (sbdspool_numbered(listing.name(i), &value) && value > max)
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
        unlink(lockpath);  // stale: the next pass can take it
    TRACE(LOG_DEBUG, "I guess %s it exists and is good", lockpath);
    close(fd);
    return EEXIST;
}
