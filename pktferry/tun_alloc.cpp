// SPDX-License-Identifier: Apache-2.0
// Attaching to a TUN/TAP interface.
#include "pktferry.h"

#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

int tun_alloc(char *name, int type) {
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        TRACE(LOG_ERR, "failed to open /dev/net/tun with error %s", strerror(errno));
        return -1;
    }
    ifreq req{};
    req.ifr_flags = static_cast<short>(type | IFF_NO_PI);  // bare packets or frames
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
    if (ioctl(fd, TUNSETIFF, &req) < 0) {
        TRACE(LOG_ERR, "ioctl(TUNSETIFF) failed with error %s", strerror(errno));
        close(fd);
        return -1;
    }
    // The kernel completes patterns such as tun%d.
    snprintf(name, IFNAMSIZ, "%s", req.ifr_name);
    return fd;
}
