// SPDX-License-Identifier: Apache-2.0
// The DPL frame layer: splits a datagram into frames and prints one line per
// primitive, acknowledgement and data byte through a DPLFramePrinter, pairs
// written directly. Where the datagram came from (a socket, a capture file) is
// the caller's business.
#pragma once

#include "dpl.h"
#include "printers.h"

#include <cstdio>
#include <span>
#include <sys/time.h>

namespace dpl {

// What the line being printed holds beyond its texts, for printers that show
// more than the console does.
struct FrameDetail {
    uint8_t type = 0;           // the frame's type byte
    uint8_t ackByte = 0;        // ACK or NACK byte of this line, 0 for none
    Decoded decoded{};          // the primitive of an RX0/TX0 frame, if any
    bool hasPrimitive = false;
    uint8_t group = 0;          // the primitive's header, when hasPrimitive
    uint8_t id = 0;
    Fields *fields = nullptr;   // its decoded parameters, when collected
};

class FrameLayer {
  public:
    explicit FrameLayer(DPLFramePrinter *printer);
    virtual ~FrameLayer() = default;

    // Handles one datagram from the sender whose address text is `address`;
    // keeps at most the first 1024 bytes, as the socket would. Each frame is
    // stamped with the time of day, or with `*time` when given (the time a
    // capture recorded).
    void take(std::span<const uint8_t> datagram, const char *address, const timeval *time = nullptr);

    // Collects each primitive's parameters by name into detail().fields.
    void collectFields(bool on) { detail_.fields = on ? &fields_ : nullptr; }
    const FrameDetail &detail() const { return detail_; }

    // Where writePair's lines go.
    FILE *pairOut = stdout;

  protected:
    // Splits the `received` bytes in `buffer` into frames and prints them.
    void takeFrames(int received, const char *address, const timeval *time);

    // Called for unknown and caller-ID primitives; nothing by default.
    virtual void dumpDatagram() {}
    // Called for the caller-ID primitive after dumpDatagram(); nothing by
    // default.
    virtual void publishCallerId() {}
    // Writes the line of a two-byte frame, which has no number, address or time.
    virtual void writePair(uint8_t first, uint8_t second);

    DPLFramePrinter *printer;
    int length = 0;  // bytes of the datagram in buffer
    uint8_t buffer[datagramSize] = {};
    int cursor = 0;     // offset of the next unread byte in buffer
    int remaining = 0;  // bytes from cursor to the datagram's end; may go negative
    FrameText text;

  private:
    // Takes up the frame at the read position; false ends the datagram.
    bool takeFrame(const char *address, bool timeGiven);
    // Prints and consumes an ACK or NACK byte at the read position; true when
    // it did so and bytes remain.
    bool checkAck();
    // Prints and consumes a two-byte body; true when it did so and bytes remain.
    bool printPair();
    // Decodes, prints and consumes the primitive at the read position, when at
    // least 9 bytes remain there.
    void decodePrimitive();

    void consume(int count);
    void guardedPrint();

    FrameDetail detail_;
    Fields fields_;
    char givenTime[32] = "";  // a recorded time, as the time text shows it
};

// Copies a datagram into `buffer`, cut at the buffer's size as a socket
// would; returns the bytes kept.
int keepDatagram(std::span<const uint8_t> datagram, std::span<uint8_t> buffer);

}  // namespace dpl
