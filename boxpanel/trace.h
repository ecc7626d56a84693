// SPDX-License-Identifier: Apache-2.0
// The link trace: each DPL datagram decoded into the lines the link monitor
// prints, and the same lines as JSON objects as the capture reader writes
// them.
#pragma once

#include "cli_printer.h"
#include "frame_layer.h"
#include "json_printer.h"

#include <netinet/in.h>
#include <span>
#include <string>
#include <vector>

struct decoded_line {
    std::string text;
    std::string json;
};

class trace_decoder {
  public:
    // The lines of one datagram from `from` to `to` (port `port`).
    std::vector<decoded_line> take(std::span<const uint8_t> datagram, const sockaddr_in &from, in_addr to,
                                   uint16_t port);

  private:
    CLIPrinter text_printer_;
    dpl::FrameLayer text_frames_{&text_printer_};
    dpl::JsonPrinter json_printer_;
    dpl::JsonFrames json_frames_{&json_printer_};
};
