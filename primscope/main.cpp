// SPDX-License-Identifier: Apache-2.0
// primscope: plain monitor of the DPL datagrams on UDP 10001, one
// tab-separated line per acknowledgement and primitive. A primitive cut off at
// the end of a datagram is completed by the next one. Arguments are ignored.
#include "items.h"

#include <cstdio>
#include <sys/select.h>

namespace {

const char header[] = "IP\t\tTime\t\t\tPort\tMessage\tHex\n";

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);  // every console line shows at once
    fputs(header, stdout);
    static Monitor monitor;  // program-wide, nothing allocated per datagram
    monitor.sock = dpl::listenUdp(dpl::port);

    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(monitor.sock, &readable);
        // No time limit: only a datagram wakes the monitor.
        int ready = select(monitor.sock + 1, &readable, nullptr, nullptr, nullptr);
        if (ready < 0) {
            perror("KelvaneDPL select error");
            return 0;
        }
        if (ready > 0 && FD_ISSET(monitor.sock, &readable))
            takeDatagram(monitor);
    }
}
