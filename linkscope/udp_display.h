// SPDX-License-Identifier: Apache-2.0
// UdpDisplay: status datagrams on UDP 10000, one per slot (0 to 7), each
// printed as a status block by the shared status display.
#pragma once

#include "kelvane.h"
#include "printers.h"
#include "status_display.h"

#include <netinet/in.h>
#include <span>

class UdpDisplay : public Kelvane, public dpl::StatusDisplay {
  public:
    explicit UdpDisplay(UDPFramePrinter *printer);
    void receive() override;
    void reset() override;
    // Handles one status datagram that arrived from `from` by other means
    // than the socket; like the socket, keeps at most the first 1024 bytes.
    void take(std::span<const uint8_t> datagram, const sockaddr_in &from);
};
