// SPDX-License-Identifier: Apache-2.0
// Preloaded into a ttywarden run by the race tests: holds the run for a while
// before flock(), before write() to a file, or after a link() that found its
// name taken, so that another run can be made to act in the moment between
// two of its system calls. The pauses, in microseconds, come from
// WARDEN_SLOW_FLOCK_US, WARDEN_SLOW_WRITE_US and WARDEN_SLOW_LINK_US; a value
// that is a path instead holds the call until that file exists (at most
// 20 s), so that a test decides when the run goes on. A held link() first
// creates that path with ".reached" added, so that the test knows.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void pause_for(const char *variable) {
    const char *value = getenv(variable);
    if (!value)
        return;
    if (value[0] != '/') {
        usleep(static_cast<useconds_t>(atoi(value)));
        return;
    }
    for (int waited_ms = 0; access(value, F_OK) != 0 && waited_ms < 20000; waited_ms++)
        usleep(1000);
}

template <typename F> F next_definition(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
    static auto real = next_definition<int (*)(int, int)>("flock");
    pause_for("WARDEN_SLOW_FLOCK_US");
    return real(fd, operation);
}

extern "C" ssize_t write(int fd, const void *data, size_t count) {
    static auto real = next_definition<ssize_t (*)(int, const void *, size_t)>("write");
    if (fd > STDERR_FILENO)
        pause_for("WARDEN_SLOW_WRITE_US");
    return real(fd, data, count);
}

extern "C" int link(const char *from, const char *to) noexcept {
    static auto real = next_definition<int (*)(const char *, const char *)>("link");
    int result = real(from, to);
    const char *gate = getenv("WARDEN_SLOW_LINK_US");
    if (result != 0 && errno == EEXIST && gate) {
        if (gate[0] == '/')
            close(open((std::string(gate) + ".reached").c_str(), O_WRONLY | O_CREAT, 0644));
        pause_for("WARDEN_SLOW_LINK_US");
        errno = EEXIST;
    }
    return result;
}
