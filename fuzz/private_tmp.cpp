// A private /tmp for fuzz targets.
#include "private_tmp.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

void write_proc(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (write(fd, text.data(), text.size()) < 0)
            perror(path);
        close(fd);
    }
}

// Without root, a user namespace of our own grants the right to mount.
bool unshare_mounts() {
    if (unshare(CLONE_NEWNS) == 0)
        return true;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    write_proc("/proc/self/setgroups", "deny");
    write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return true;
}

}  // namespace

void enter_private_tmp() {
    if (!unshare_mounts() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("fuzz-tmp", "/tmp", "tmpfs", 0, "size=16m") != 0) {
        perror("private /tmp for fuzzing");
        exit(1);
    }
}
