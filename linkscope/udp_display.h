// UdpDisplay: status datagrams on UDP 10000, one per slot (0 to 7), each
// printed as a status block.
#pragma once

#include "kelvane.h"
#include "printers.h"

class UdpDisplay : public Kelvane {
  public:
    explicit UdpDisplay(UDPFramePrinter *printer);
    void receive() override;
    void reset() override;

  private:
    static constexpr unsigned slots = 8;

    UDPFramePrinter *printer;
    uint8_t buffer[1024] = {};
    int cursor = 0;     // offset of the next unread byte in buffer
    int remaining = 0;  // bytes from cursor to the end of the datagram
    StatusRecord records[slots] = {};
    char addressText[100] = "";
};
