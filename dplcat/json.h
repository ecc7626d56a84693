// JSON Lines: one object per line the monitors would print for a DPL frame,
// one per status block. Written straight to standard output, nothing
// allocated.
#pragma once

#include "frame_layer.h"
#include "printers.h"

namespace dplcat {

struct Received;

class JsonPrinter : public DPLFramePrinter, public UDPFramePrinter {
  public:
    // The datagram being decoded and the frame layer that decodes it.
    const Received *current = nullptr;
    const dpl::FrameLayer *frames = nullptr;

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
class JsonFrames : public dpl::FrameLayer {
  public:
    explicit JsonFrames(JsonPrinter *printer);

  private:
    void writePair(uint8_t first, uint8_t second) override;
    JsonPrinter *json;
};

// Writes `text` as a JSON string: quotes, backslashes and every byte outside
// printable ASCII escaped (other bytes read as Latin-1).
void writeJsonString(const char *text, size_t length);

}  // namespace dplcat
