// UdpDisplay: status datagrams on UDP 10000, one per slot (0 to 7), each
// printed as a status block.
#pragma once

#include "kelvane.h"
#include "printers.h"

#include <netinet/in.h>
#include <span>

class UdpDisplay : public Kelvane {
  public:
    explicit UdpDisplay(UDPFramePrinter *printer);
    void receive() override;
    void reset() override;
    // Handles one status datagram that arrived from `from` by other means
    // than the socket; like the socket, keeps at most the first 1024 bytes.
    void take(std::span<const uint8_t> datagram, const sockaddr_in &from);

  private:
    // Stores and prints the status in the `received` bytes of `buffer`.
    void takeStatus(int received, const sockaddr_in &from);

    static constexpr unsigned slots = 8;

    UDPFramePrinter *printer;
    uint8_t buffer[1024] = {};
    int cursor = 0;     // offset of the next unread byte in buffer
    int remaining = 0;  // bytes from cursor to the end of the datagram
    StatusRecord records[slots] = {};
    char addressText[100] = "";
};
