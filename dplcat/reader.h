// SPDX-License-Identifier: Apache-2.0
// Capture files: every UDP datagram to the DPL or status port, in capture
// order, to the decoder.
#pragma once

#include "decoder.h"
#include "packet.h"

#include <pcap/pcap.h>

namespace dplcat {

// Exit statuses.
inline constexpr int exitClean = 0;
inline constexpr int exitCaptureProblem = 1;  // unreadable, damaged, cut short
inline constexpr int exitUsage = 2;

// How messages name the capture at `path`: the path, or "standard input".
const char *captureName(const char *path);

// Opens a pcap or pcapng file (standard input for nullptr or "-"); on
// failure reports it and returns nullptr.
pcap_t *openCapture(const char *path);

// Reads `pcap` to its end, after applying the tcpdump-style `filter` (may
// be nullptr). `name` names the capture in messages. Returns the exit status.
int readCapture(pcap_t *pcap, const char *name, Ports ports, const char *filter, Decoder &decoder);

}  // namespace dplcat
