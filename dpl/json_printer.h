// SPDX-License-Identifier: Apache-2.0
// JSON Lines: one object per line the monitors would print for a DPL frame,
// one per status block. Written straight to a stdio stream (standard output
// unless set), nothing allocated.
#pragma once

#include "frame_layer.h"
#include "printers.h"

#include <cstdio>
#include <sys/time.h>

namespace dpl {

// Where and when the datagram being decoded came from.
struct JsonOrigin {
    const timeval *time = nullptr;  // when a capture took it; nullptr: time of day
    unsigned long packet = 0;       // its number in a capture, from 1; 0 when live
    const char *source = "";        // "address:port"
    const char *destination = "";
};

class JsonPrinter : public DPLFramePrinter, public UDPFramePrinter {
  public:
    // The datagram being decoded, the frame layer that decodes it and where
    // the lines go.
    JsonOrigin current;
    const FrameLayer *frames = nullptr;
    FILE *out = stdout;

    void printFrame(const char *address, const char *time, const char *direction, const char *message,
                    const char *raw) override;
    void printStatus(const char *address, unsigned slot, const StatusRecord *record) override;
    // The line of a two-byte frame.
    void printPair(const char *time, const char *direction, uint8_t type, uint8_t first, uint8_t second);

  private:
    void begin(const char *time, const char *kind);

    uint32_t frameCount = 0;  // numbers the lines as the console printer does
};

// The frame layer with its pairs and parameters going to JSON.
class JsonFrames : public FrameLayer {
  public:
    explicit JsonFrames(JsonPrinter *printer);

  private:
    void writePair(uint8_t first, uint8_t second) override;
    JsonPrinter *json;
};

// Writes `text` to `out` as a JSON string: quotes, backslashes and every byte
// outside printable ASCII escaped (other bytes read as Latin-1).
void writeJsonString(FILE *out, const char *text, size_t length);

}  // namespace dpl
