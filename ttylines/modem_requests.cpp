// SPDX-License-Identifier: Apache-2.0
// The single-request commands: show, set, clear and wait for modem lines,
// read and set the line discipline.
#include "line_table.h"
#include "ttylines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {

static_assert(sizeof(serial_icounter_struct) == 20 * sizeof(uint32_t), "counter record of twenty words");

// Failure form of the line requests: names the request by number.
[[noreturn]] void request_failed(int fd, unsigned long request, const void *arg) {
    int err = errno;
    fprintf(stderr, "ioctl(%d, %lx, %lx), errno = %d: %s\n", fd, request, reinterpret_cast<unsigned long>(arg), err,
            strerror(err));
    exit(1);
}

// Failure form of the wait and line-discipline requests.
[[noreturn]] void ioctl_failed() {
    perror("ioctl");
    exit(1);
}

}  // namespace

// The line list, then the serial interrupt counters.
void show_lines(int fd) {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) < 0)
        request_failed(fd, TIOCMGET, &bits);
    for (const line_spec &line : line_specs)
        printf(line.mask & static_cast<unsigned>(bits) ? " %s " : "(%s)", line.name);
    printf("\n");

    serial_icounter_struct count{};
    if (ioctl(fd, TIOCGICOUNT, &count) < 0)
        request_failed(fd, TIOCGICOUNT, &count);
    // The first two reserved words carry the RTS and DTR counts on the box.
    printf("CTS %-7u DSR %-7u RI  %-7u CD  %-7u RTS %-7u DTR %-7u\n"
           "RX  %-7u TX  %-7u fra %-7u ovr %-7u par %-7u brk %-7u\n",
           count.cts, count.dsr, count.rng, count.dcd, count.reserved[0], count.reserved[1], count.rx, count.tx,
           count.frame, count.overrun, count.parity, count.brk);
}

// TIOCMSET, TIOCMBIS or TIOCMBIC with `mask`, traced on standard error.
void change_lines(int fd, unsigned long request, const char *request_name, uint32_t mask) {
    fprintf(stderr, "%s %04x\n", request_name, mask);
    int bits = static_cast<int>(mask);
    if (ioctl(fd, request, &bits) < 0)
        request_failed(fd, request, &bits);
}

int cmd_miget(int fd, const cmd_arg *) {
    show_lines(fd);
    return 0;
}

int cmd_miset(int fd, const cmd_arg *arg) {
    change_lines(fd, TIOCMSET, "TIOCMSET", arg->word[0]);
    return 0;
}

int cmd_mbic(int fd, const cmd_arg *arg) {
    change_lines(fd, TIOCMBIC, "TIOCMBIC", arg->word[0]);
    return 0;
}

int cmd_mbis(int fd, const cmd_arg *arg) {
    change_lines(fd, TIOCMBIS, "TIOCMBIS", arg->word[0]);
    return 0;
}

// Blocks until one of the lines in the mask changes.
int cmd_miwait(int fd, const cmd_arg *arg) {
    fprintf(stderr, "ioctl(%d, TIOCMIWAIT, 0x%04x)\n", fd, arg->word[0]);
    if (ioctl(fd, TIOCMIWAIT, static_cast<unsigned long>(arg->word[0])) < 0)
        ioctl_failed();
    return 0;
}

int cmd_getd(int fd, const cmd_arg *) {
    int disc = 0;
    fprintf(stderr, "ioctl(%d, TIOCGETD, %p)\n", fd, static_cast<void *>(&disc));
    if (ioctl(fd, TIOCGETD, &disc) < 0)
        ioctl_failed();
    printf("%d (0x%x)\n", disc, static_cast<unsigned>(disc));
    return 0;
}

int cmd_setd(int fd, const cmd_arg *arg) {
    int disc = static_cast<int>(arg->word[0]);
    fprintf(stderr, "ioctl(%d, TIOCSETD, %p (%d))\n", fd, static_cast<void *>(&disc), disc);
    if (ioctl(fd, TIOCSETD, &disc) < 0)
        ioctl_failed();
    return 0;
}

// SELECT and SLAVE: the device is opened and closed, nothing more.
int cmd_nothing(int, const cmd_arg *) { return 0; }
