// SPDX-License-Identifier: Apache-2.0
// The DPL receiver: datagrams from the socket into the frame layer, and what
// only the monitor does with them.
#include "kelvane_dpl.h"

#include "log.h"

#include <cstdio>

KelvaneDPL::KelvaneDPL(DPLFramePrinter *printer) : Kelvane("DPL", dpl::port), FrameLayer(printer) {}

void KelvaneDPL::reset() {
    cursor = 0;
    length = 0;
    remaining = 0;
}

void KelvaneDPL::receive() {
    sockaddr_in from{};
    int received = dpl::receiveDatagram(sock, buffer, sizeof buffer, from);
    takeFrames(received, dpl::Dotted(from).text, nullptr);
}

void KelvaneDPL::take(std::span<const uint8_t> datagram, const sockaddr_in &from) {
    FrameLayer::take(datagram, dpl::Dotted(from).text);
}

void KelvaneDPL::dumpDatagram() {
    char area[8192] = "";
    pbuf dump = pbuf_over(area);
    hexdump(&dump, buffer, static_cast<size_t>(length));
    fprintf(stderr, "%s\n", area);
}
