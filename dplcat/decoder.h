// SPDX-License-Identifier: Apache-2.0
// Datagrams of the DPL and status ports printed as the monitors print them
// (linkscope dpl, linkscope udp), or as JSON lines.
#pragma once

#include "cli_printer.h"
#include "frame_layer.h"
#include "json_printer.h"
#include "status_display.h"

#include <netinet/in.h>
#include <span>
#include <sys/time.h>

namespace dplcat {

// Where a datagram went from and to, as texts.
struct Endpoints {
    int family = 0;                             // of the sender's address as last described
    uint8_t sourceBytes[16] = {};
    char sourceAddress[INET6_ADDRSTRLEN] = "";  // as the monitors show the sender
    char source[INET6_ADDRSTRLEN + 8] = "";     // "address:port", IPv6 in brackets
    char destination[INET6_ADDRSTRLEN + 8] = "";
};
// Fills `out` from addresses of `family` (4 or 16 bytes each) and the ports;
// only the sender's address unless `withPorts`. The sender's address text is
// made anew only when it differs from the one `out` last held.
void describe(int family, const uint8_t *source, uint16_t sourcePort, const uint8_t *destination,
              uint16_t destinationPort, Endpoints &out, bool withPorts);

struct Received {
    bool dpl;                // to the DPL port; otherwise to the status port
    const timeval *time;     // when the capture took it; nullptr: time of day per frame
    const Endpoints *endpoints;
    std::span<const uint8_t> payload;
    unsigned long packet = 0;  // its number in the capture, from 1; 0 when live
};

class Decoder {
  public:
    explicit Decoder(bool json);
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    void take(const Received &datagram);
    // Whether the output shows source and destination ports.
    bool showsPorts() const { return json; }

  private:
    bool json;
    CLIPrinter printer;
    dpl::FrameLayer textFrames{&printer};
    dpl::StatusDisplay textStatus{&printer};
    dpl::JsonPrinter jsonPrinter;
    dpl::JsonFrames jsonFrames{&jsonPrinter};
    dpl::StatusDisplay jsonStatus{&jsonPrinter};
};

}  // namespace dplcat
