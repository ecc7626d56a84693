// SPDX-License-Identifier: Apache-2.0
// A private /tmp for fuzz targets.
#include "private_tmp.h"

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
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

// The top folder below /tmp that holds `path` ("" when it lies elsewhere).
std::string top_below_tmp(const char *path) {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved) || strncmp(resolved, "/tmp/", 5) != 0)
        return "";
    std::string rest = resolved + 5;
    return rest.substr(0, rest.find('/'));
}

}  // namespace

void enter_private_tmp() {
    // A checkout below /tmp (the fuzzer, its corpus and work folders) stays
    // visible: its top folder is bound back into the new /tmp.
    std::string checkout = top_below_tmp("/proc/self/exe");
    if (!unshare_mounts() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("private /tmp for fuzzing");
        exit(1);
    }
    int old_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);  // in the new namespace
    if (old_tmp < 0 || mount("fuzz-tmp", "/tmp", "tmpfs", 0, "size=16m") != 0) {
        perror("private /tmp for fuzzing");
        exit(1);
    }
    if (!checkout.empty()) {
        std::string inside = "/tmp/" + checkout;
        std::string source = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + checkout;
        if (mkdir(inside.c_str(), 0755) != 0 || mount(source.c_str(), inside.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            perror("keeping the checkout in the private /tmp");
            exit(1);
        }
    }
    close(old_tmp);
}
