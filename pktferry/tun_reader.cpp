// SPDX-License-Identifier: Apache-2.0
// Interface to server directory: every packet read becomes one spool file.
#include "pktferry.h"

#include "dirwatch.h"
#include "log.h"
#include "sbdspool.h"
#include "svcnotify.h"

#include <cerrno>
#include <cstring>
#include <sys/select.h>

void *tun_reader(void *) {
    unsigned char packet[packet_size];
    // The next name is kept between packets; the directory's watch tells
    // when other writers or the consumer make a listing necessary again.
    dirwatch watch;
    int server = watch.add(settings.server_dir, dirwatch_names);
    sbdspool_next_cache names;
    failure_episode read_failing;
    svc_watchdog &watchdog = svc_process_watchdog();
    int alive_id = watchdog.join();
    worker_ready();
    for (;;) {
        watchdog.alive(alive_id);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(tun_fd, &readable);
        int wait_ms = watchdog.wait_ms();
        timeval limit = {wait_ms / 1000, (wait_ms % 1000) * 1000};
        int ready = select(tun_fd + 1, &readable, nullptr, nullptr, wait_ms < 0 ? nullptr : &limit);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno != EINTR) {
                if (read_failing.failed())
                    TRACE(LOG_ERR, "Select failed with error: %s", strerror(errno));
                read_failing.pause();
            }
            continue;
        }
        ssize_t count = cread(tun_fd, packet, sizeof packet, read_failing);
        if (count <= 0)
            continue;
        dirwatch_event event;
        while (watch.next(event))
            sbdspool_next_event(names, event);
        if (!watch.watching(server))
            names.known = false;
        char name[sbdspool_name_size];
        if (!sbdspool_nextname(settings.server_dir, names, name, sizeof name))
            continue;  // the directory cannot be listed: the packet is dropped
        int err = sbdspool_writefile(settings.server_dir, name, packet, static_cast<size_t>(count));
        sbdspool_next_wrote(names, name, err);
        TRACE(LOG_DEBUG, "%s: Read %d bytes from the tun interface", name, static_cast<int>(count));
    }
}
