// SPDX-License-Identifier: Apache-2.0
// Test stand-in for the box's virtual serial port. No device on a test
// machine accepts every modem-control request, so a preloaded library
// (libfake_vsp.so) answers the modem-control and line-discipline requests made
// on one device path from a state file, and writes one line per request to a
// record file. Tests set the state and read the records through this header.
//
// Environment of the program under test:
//   FAKE_VSP_DEVICE  path whose opened descriptors get the fake answers
//   FAKE_VSP_STATE   state file (one fake_vsp_state record)
//   FAKE_VSP_RECORDS record file, lines such as "TIOCMBIS 0x6"
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

struct fake_vsp_state {
    int modem_bits;        // TIOCM_* bits
    int line_discipline;
    uint32_t counters[20]; // the kernel's serial interrupt-counter record
};

// Reads (or with `store`, writes) the whole state under an exclusive lock.
inline bool fake_vsp_access(const char *path, fake_vsp_state *state, bool store) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    flock(fd, LOCK_EX);
    ssize_t n = store ? pwrite(fd, state, sizeof *state, 0) : pread(fd, state, sizeof *state, 0);
    close(fd);
    return n == static_cast<ssize_t>(sizeof *state);
}
