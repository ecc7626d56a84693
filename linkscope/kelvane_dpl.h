// KelvaneDPL: DPL datagrams on UDP 10001, split into frames; one printed line
// per primitive, acknowledgement and data byte, pairs written directly.
#pragma once

#include "dpl.h"
#include "kelvane.h"
#include "printers.h"

class KelvaneDPL : public Kelvane {
  public:
    explicit KelvaneDPL(DPLFramePrinter *printer);
    void receive() override;
    void reset() override;

  private:
    // Takes up the frame at the read position; false ends the datagram.
    bool takeFrame(const sockaddr_in &from);
    // Prints and consumes an ACK or NACK byte at the read position; true when
    // it did so and bytes remain.
    bool checkAck();
    // Prints and consumes a two-byte body; true when it did so and bytes remain.
    bool printPair();
    // Decodes, prints and consumes the primitive at the read position, when at
    // least 9 bytes remain there.
    void decodePrimitive();
    // The whole datagram as a hex dump on standard error.
    void dumpDatagram();
    // Publishes the caller-ID text at datagram offset 10 in /tmp/callerid.
    void publishCallerId();

    void consume(int count);
    void guardedPrint();

    DPLFramePrinter *printer;
    int length = 0;  // bytes of the datagram in buffer
    uint8_t buffer[dpl::datagramSize] = {};
    int cursor = 0;     // offset of the next unread byte in buffer
    int remaining = 0;  // bytes from cursor to the datagram's end; may go negative
    dpl::FrameText text;
};
