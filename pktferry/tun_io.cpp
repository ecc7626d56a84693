// SPDX-License-Identifier: Apache-2.0
// Reads and writes on the interface descriptor.
#include "pktferry.h"

#include "log.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>

// Wraps reads and writes on the interface, logging failures and handing the system call's result
// back. cread keeps its failure state in an object the caller holds across calls;
// write_with_retries takes the write function as a parameter, so a test can replace cwrite.
ssize_t cread(int fd, void *buf, size_t count, failure_episode &failing) {
    ssize_t n = read(fd, buf, count);
    if (n >= 0) {
        if (failing.ended() > 0)
            TRACE(LOG_NOTICE, "reading again");
    } else if (errno != EINTR) {
        if (failing.failed())
            TRACE(LOG_ERR, "failed to read data with error %s", strerror(errno));
        // An interrupted read (EINTR) skips this branch and returns -1 without a record or a
        // pause.
        failing.pause();
    }
    return n;
}

ssize_t cwrite(int fd, const void *data, size_t count) {
    ssize_t n = write(fd, data, count);
    if (n < 0)
        TRACE(LOG_ERR, "failed to write %d bytes of data with error %s", static_cast<int>(count), strerror(errno));
    return n;
}

ssize_t write_with_retries(write_function write_fn, int fd, const void *data, size_t count) {
    constexpr int retries = 10;
    ssize_t n = write_fn(fd, data, count);
    // Only 0 is retried; errors and short counts return at once.
    for (int retry = 0; n == 0 && retry < retries; retry++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = write_fn(fd, data, count);
    }
    return n;
}
