// SPDX-License-Identifier: Apache-2.0
// Preloaded stand-in for the virtual serial port (see fake_vsp.h): answers
// the modem-control and line-discipline requests on descriptors of the fake
// device from the state file, and passes every other request through.
#include "fake_vsp.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

using ioctl_fn = int (*)(int, unsigned long, ...);

bool is_fake_device(int fd) {
    const char *path = getenv("FAKE_VSP_DEVICE");
    struct stat device, opened;
    return path && stat(path, &device) == 0 && fstat(fd, &opened) == 0 && device.st_dev == opened.st_dev &&
           device.st_ino == opened.st_ino;
}

// Appends one line to the record file.
__attribute__((format(printf, 1, 2))) void record(const char *fmt, ...) {
    char line[64];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof line - 1))
        abort();
    line[n++] = '\n';
    int fd = open(getenv("FAKE_VSP_RECORDS"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line, static_cast<size_t>(n)) != n)
        abort();
    close(fd);
}

fake_vsp_state load() {
    fake_vsp_state state{};
    if (!fake_vsp_access(getenv("FAKE_VSP_STATE"), &state, false))
        abort();
    return state;
}

void store(fake_vsp_state state) {
    if (!fake_vsp_access(getenv("FAKE_VSP_STATE"), &state, true))
        abort();
}

// Like the driver: returns once a line in `mask` differs from its state at
// the time of the request. The record is written only after that state is
// read, so a test that sees the record may change the lines.
int wait_for_change(unsigned long mask) {
    int start = load().modem_bits;
    record("TIOCMIWAIT 0x%lx", mask);
    while (((load().modem_bits ^ start) & static_cast<int>(mask)) == 0)
        usleep(2000);
    return 0;
}

int fake_request(unsigned long request, void *arg) {
    fake_vsp_state state = load();
    int *word = static_cast<int *>(arg);
    switch (request) {
    case TIOCMGET:
        record("TIOCMGET");
        *word = state.modem_bits;
        return 0;
    case TIOCMSET:
        record("TIOCMSET 0x%x", *word);
        state.modem_bits = *word;
        break;
    case TIOCMBIS:
        record("TIOCMBIS 0x%x", *word);
        state.modem_bits |= *word;
        break;
    case TIOCMBIC:
        record("TIOCMBIC 0x%x", *word);
        state.modem_bits &= ~*word;
        break;
    case TIOCGICOUNT:
        record("TIOCGICOUNT");
        static_assert(sizeof(serial_icounter_struct) == sizeof state.counters);
        memcpy(arg, state.counters, sizeof state.counters);
        return 0;
    case TIOCGETD:
        record("TIOCGETD");
        *word = state.line_discipline;
        return 0;
    case TIOCSETD:
        record("TIOCSETD %d", *word);
        state.line_discipline = *word;
        break;
    }
    store(state);
    return 0;
}

bool is_faked(unsigned long request) {
    switch (request) {
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMIWAIT:
    case TIOCGICOUNT:
    case TIOCGETD:
    case TIOCSETD:
        return true;
    }
    return false;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (is_faked(request) && is_fake_device(fd)) {
        if (request == TIOCMIWAIT)
            return wait_for_change(reinterpret_cast<unsigned long>(arg));
        return fake_request(request, arg);
    }
    static auto real_ioctl = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
    return real_ioctl(fd, request, arg);
}
