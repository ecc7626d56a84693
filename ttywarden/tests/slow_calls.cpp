// Preloaded into a ttywarden run by the race tests: holds the run for a while
// before flock() or before write() to a file, so that another run can be made
// to act in the moment between two of its system calls. The pauses, in
// microseconds, come from WARDEN_SLOW_FLOCK_US and WARDEN_SLOW_WRITE_US; a
// value that is a path instead holds the call until that file exists (at most
// 20 s), so that a test decides when the run goes on.
#include <cstdlib>
#include <dlfcn.h>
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
