// Interface to server directory: every packet read becomes one spool file.
#include "pktferry.h"

#include "log.h"
#include "sbdspool.h"

#include <cerrno>
#include <cstring>
#include <sys/select.h>

void *tun_reader(void *) {
    unsigned char packet[packet_size];
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(tun_fd, &readable);
        if (select(tun_fd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            if (errno != EINTR)
                TRACE(LOG_ERR, "Select failed with error: %s", strerror(errno));
            continue;
        }
        ssize_t count = cread(tun_fd, packet, sizeof packet);
        if (count <= 0)
            continue;
        char name[sbdspool_name_size];
        if (!sbdspool_nextfilename(settings.server_dir, name, sizeof name))
            continue;  // the directory cannot be listed: the packet is dropped
        sbdspool_writefile(settings.server_dir, name, packet, static_cast<size_t>(count));
        TRACE(LOG_DEBUG, "%s: Read %d bytes from the tun interface", name, static_cast<int>(count));
    }
}
