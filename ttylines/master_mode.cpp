// SPDX-License-Identifier: Apache-2.0
// Master mode: on a pseudo-terminal master, single keystrokes raise (lower
// case) and drop (upper case) the modem-status lines the slave side sees.
#include "line_table.h"
#include "ttylines.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

[[noreturn]] void failed(const char *call) {
    perror(call);
    exit(1);
}

// Hardware flow control and hang-up on close, then open the slave side.
void prepare_master(int fd) {
    termios attrs{};
    if (tcgetattr(fd, &attrs) < 0)
        failed("tcgetattr");
    attrs.c_cflag |= CRTSCTS | HUPCL;
    if (tcsetattr(fd, TCSANOW, &attrs) < 0)
        failed("tcsetattr");
    if (grantpt(fd) < 0)
        failed("grantpt");
    if (unlockpt(fd) < 0)
        failed("unlockpt");
}

void raise_line(int fd, const line_spec &line) {
    fprintf(stderr, "+%s\n", line.name);
    if (line.mask != 0)
        change_lines(fd, TIOCMBIS, "TIOCMBIS", line.mask);
}

void drop_line(int fd, const line_spec &line) {
    fprintf(stderr, "-%s\n", line.name);
    if (line.mask != 0)
        change_lines(fd, TIOCMBIC, "TIOCMBIC", line.mask);
}

// The first master-side line whose key matches, in either case, is changed.
void press(int fd, int c) {
    for (const line_spec &line : line_specs) {
        if (line.slave_side)
            continue;
        if (tolower(line.key) == c) {
            raise_line(fd, line);
            return;
        }
        if (toupper(line.key) == c) {
            drop_line(fd, line);
            return;
        }
    }
}

}  // namespace

int cmd_master(int fd, const cmd_arg *) {
    prepare_master(fd);
    show_lines(fd);
    // End of input leaves the mode as "q" does; there is nothing more to press.
    for (int c; (c = getchar()) != EOF && c != 'q';) {
        if (c == '\n')
            continue;
        press(fd, c);
        show_lines(fd);
    }
    return 0;
}
