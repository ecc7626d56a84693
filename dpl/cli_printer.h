// SPDX-License-Identifier: Apache-2.0
// The console printer: numbered frame lines and three-line status blocks on
// standard output, or on another stdio stream.
#pragma once

#include "printers.h"

#include <cstdio>

class CLIPrinter : public DPLFramePrinter, public UDPFramePrinter {
  public:
    void printFrame(const char *address, const char *time, const char *direction, const char *message,
                    const char *raw) override;
    void printStatus(const char *address, unsigned slot, const StatusRecord *record) override;

    FILE *out = stdout;

  private:
    uint32_t frameCount = 0;  // lines printed by printFrame; never reset
};
