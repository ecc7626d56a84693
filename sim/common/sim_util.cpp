// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the simulators.
#include "sim_util.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Loads files in chunks of 4096 bytes and turns raw bytes into printable text; the two helpers
// share no state. Reading appends, so earlier contents of `data` stay in front, and a read error
// keeps the chunks already added.
bool read_whole_file(const std::string &path, std::string &data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        data.append(chunk, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

std::string escape_bytes(std::string_view bytes) {
    std::string text;
    char escaped[8];
    // Unsigned, so that 0xFF prints as \xff and is not sign-extended.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}
