// A private /tmp for fuzz targets.
#include "private_tmp.h"

#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>

void enter_private_tmp() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("fuzz-tmp", "/tmp", "tmpfs", 0, "size=16m") != 0) {
        perror("private /tmp for fuzzing");
        exit(1);
    }
}
