// SPDX-License-Identifier: Apache-2.0
// The status display: status datagrams, one per slot (0 to 7), each printed
// as a status block through a UDPFramePrinter. The latest status of every
// slot is kept.
#pragma once

#include "printers.h"

#include <cstdint>
#include <span>

namespace dpl {

inline constexpr uint16_t statusPort = 10000;

class StatusDisplay {
  public:
    explicit StatusDisplay(UDPFramePrinter *printer);

    // Handles one status datagram from the sender whose address text is
    // `address`; like the socket, keeps at most the first 1024 bytes.
    void take(std::span<const uint8_t> datagram, const char *address);

  protected:
    // Stores and prints the status in the `received` bytes of `buffer`.
    void takeStatus(int received, const char *address);

    static constexpr unsigned slots = 8;

    UDPFramePrinter *printer;
    uint8_t buffer[1024] = {};
    int cursor = 0;     // offset of the next unread byte in buffer
    int remaining = 0;  // bytes from cursor to the end of the datagram
    StatusRecord records[slots] = {};
    char addressText[100] = "";
};

}  // namespace dpl
