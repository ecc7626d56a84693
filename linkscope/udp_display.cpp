// SPDX-License-Identifier: Apache-2.0
// The status receiver: datagrams from the socket into the status display.
#include "udp_display.h"

#include "dpl.h"

UdpDisplay::UdpDisplay(UDPFramePrinter *printer) : Kelvane("UDP", dpl::statusPort), StatusDisplay(printer) {}

void UdpDisplay::reset() {
    cursor = 0;
    remaining = 0;
}

void UdpDisplay::receive() {
    sockaddr_in from{};
    int received = dpl::receiveDatagram(sock, buffer, sizeof buffer, from);
    takeStatus(received, dpl::Dotted(from).text);
}

void UdpDisplay::take(std::span<const uint8_t> datagram, const sockaddr_in &from) {
    StatusDisplay::take(datagram, dpl::Dotted(from).text);
}
