// SPDX-License-Identifier: Apache-2.0
#include "pty_slave.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Opens the slave without making it the controlling terminal, and closes the descriptor before
// judging the tcgetattr result, so a failed read leaks nothing.
std::optional<unsigned> slave_control_flags(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios attrs{};
    bool read = tcgetattr(fd, &attrs) == 0;
    close(fd);
    if (!read)
        return std::nullopt;
    return attrs.c_cflag;
}
