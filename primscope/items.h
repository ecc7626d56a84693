// SPDX-License-Identifier: Apache-2.0
// The state of primscope and the handling of one datagram.
#pragma once

#include "dpl.h"

struct Monitor {
    // An unfinished primitive is shorter than the longest one; the assembly
    // area holds it and a full datagram behind its first byte.
    static constexpr size_t maxCarried = dpl::maxPrimitive - 1;
    static constexpr size_t assemblySize = maxCarried + dpl::datagramSize - 1;

    int sock = -1;
    uint8_t received[dpl::datagramSize] = {};
    uint8_t assembly[assemblySize] = {};  // carried bytes, then the new datagram's
    int carried = 0;                      // bytes kept at the start of assembly
    int position = 0;                     // next byte to take up in assembly
    int available = 0;                    // bytes from position to the end
    uint8_t type = 0;                     // type byte that applies to the bytes taken up
    dpl::FrameText text;
};

// Receives one datagram and prints its items; keeps an unfinished primitive
// for the next datagram.
void takeDatagram(Monitor &monitor);

// Prints the items of the `length` bytes in `monitor.received`, a datagram
// from `from`, behind whatever the previous datagram left unfinished.
void takeItems(Monitor &monitor, int length, const sockaddr_in &from);
