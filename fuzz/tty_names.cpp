// SPDX-License-Identifier: Apache-2.0
// The resolution of a file argument into a lock-file path, on
// arbitrary strings: a device gives "/var/lock/LCK.." and its name with no
// "/" left, anything else the resolved path itself; nothing leaks.
#include "ttylock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    lock_mode mode = static_cast<lock_mode>(data[0] % 3);
    std::string arg(reinterpret_cast<const char *>(data + 1), size - 1);
    arg = arg.c_str();  // a command-line argument ends at its first NUL

    // Failures of realpath other than a missing file end the run by design.
    char resolved[PATH_MAX];
    if (!arg.empty() && !realpath(arg.c_str(), resolved) && errno != ENOENT)
        return 0;

    lockfile f{};
    f.arg = arg.c_str();
    lock_result result = lockfile_resolve(&f, mode, {"/var/lock", 0, 4});
    if (result == SUCCESS) {
        if (!f.name || strlen(f.name) >= PATH_MAX)
            __builtin_trap();
        static constexpr char prefix[] = "/var/lock/LCK..";
        if (f.tty) {
            if (strncmp(f.tty, "/dev/", 5) != 0 || strncmp(f.name, prefix, sizeof prefix - 1) != 0 ||
                strchr(f.name + sizeof prefix - 1, '/') || strlen(f.name) != sizeof prefix - 1 + strlen(f.tty) - 5)
                __builtin_trap();
        } else if (strcmp(f.name, resolved) != 0) {
            __builtin_trap();
        }
    } else if (f.name || f.tty) {
        __builtin_trap();
    }
    lockfile_clear(&f);
    return 0;
}
