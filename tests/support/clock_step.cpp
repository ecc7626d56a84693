// SPDX-License-Identifier: Apache-2.0
// Preloaded into a program under test (see clock_step_env in testkit.h): its
// wall clock (time, gettimeofday, clock_gettime of the real-time clocks)
// runs ahead or behind by the seconds written in the file CLOCK_STEP_FILE,
// read at every call, so a test steps the program's clock without setting
// the host's. Monotonic clocks pass through untouched.
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

long long step_seconds() {
    const char *path = getenv("CLOCK_STEP_FILE");
    if (!path)
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    return strtoll(text, nullptr, 10);
}

template <typename Fn> Fn next(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec *now) {
    static auto real = next<int (*)(clockid_t, timespec *)>("clock_gettime");
    int result = real(clock, now);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        now->tv_sec += static_cast<time_t>(step_seconds());
    return result;
}

extern "C" int gettimeofday(timeval *now, void *zone) {
    static auto real = next<int (*)(timeval *, void *)>("gettimeofday");
    int result = real(now, zone);
    if (result == 0)
        now->tv_sec += static_cast<time_t>(step_seconds());
    return result;
}

extern "C" time_t time(time_t *out) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (out)
        *out = now.tv_sec;
    return now.tv_sec;
}
