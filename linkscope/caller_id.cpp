// SPDX-License-Identifier: Apache-2.0
// The caller ID of the last caller-ID primitive, for other programs on the
// box: written under a temporary name, then renamed into place.
#include "kelvane_dpl.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char callerIdPath[] = "/tmp/callerid";
const char callerIdTemp[] = "/tmp/callerid.tmp";
constexpr int textAt = 10;  // datagram offset of the caller-ID text

}  // namespace

void KelvaneDPL::publishCallerId() {
    if (length < textAt + 1)
        return;
    const uint8_t *callerId = buffer + textAt;
    const void *zero = memchr(callerId, 0, static_cast<size_t>(length - textAt));
    size_t size = zero ? static_cast<const uint8_t *>(zero) - callerId : static_cast<size_t>(length - textAt);

    // /tmp is writable by all: whatever sits under the temporary name (a
    // planted symlink or file) is removed, and the file is created afresh.
    unlink(callerIdTemp);
    int fd = ::open(callerIdTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("open(\"/tmp/callerid.tmp\", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644)");
        return;
    }
    if (write(fd, callerId, size) < 0)
        perror("write() to /tmp/callerid.tmp");
    close(fd);
    rename(callerIdTemp, callerIdPath);  // replaces the old file in one step
}
