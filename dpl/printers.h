// SPDX-License-Identifier: Apache-2.0
// Where the receivers' results go: one interface per receiver. A printer may
// refuse a line by throwing an integer; receivers catch it around every call
// and carry on.
#pragma once

#include <cstdint>

// The fields of one status datagram, byte for byte from its second byte on.
struct StatusRecord {
    uint8_t link;       // 1: link up; anything else: down
    uint8_t signal;     // signal level
    uint8_t callState;  // see callStateName
    char text1[14];     // last byte always 0
    char text2[32];     // last byte always 0
};
static_assert(sizeof(StatusRecord) == 49);

// "DOWN" .. "HANGUP" for 0 to 9, "(invalid)" otherwise.
const char *callStateName(unsigned code);

class DPLFramePrinter {
  public:
    virtual void printFrame(const char *address, const char *time, const char *direction, const char *message,
                            const char *raw) = 0;
    virtual ~DPLFramePrinter() = default;
};

class UDPFramePrinter {
  public:
    virtual void printStatus(const char *address, unsigned slot, const StatusRecord *record) = 0;

  protected:
    ~UDPFramePrinter() = default;  // never destroyed through this interface
};

// Runs one printer call; an integer it throws is dropped.
template <typename Call> void guarded(Call call) {
    try {
        call();
    } catch (int) {
    }
}
