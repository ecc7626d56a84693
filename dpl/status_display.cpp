// SPDX-License-Identifier: Apache-2.0
// Status datagram: slot number, then the bytes of a StatusRecord (link,
// signal, call state, 13-byte text, one ignored byte, 31-byte text, one
// ignored byte); 50 bytes in all, later bytes ignored.
#include "status_display.h"

#include "dpl.h"
#include "frame_layer.h"

#include <algorithm>
#include <cstring>

namespace dpl {

StatusDisplay::StatusDisplay(UDPFramePrinter *printer) : printer(printer) {}

void StatusDisplay::take(std::span<const uint8_t> datagram, const char *address) {
    takeStatus(keepDatagram(datagram, buffer), address);
}

void StatusDisplay::takeStatus(int received, const char *address) {
    cursor = 0;
    remaining = received;
    if (remaining <= 0)
        return;
    copyText(addressText, sizeof addressText, address);

    unsigned slot = buffer[0];
    if (slot >= slots)
        return;
    ++cursor;
    --remaining;

    // Bytes a short datagram lacks read as 0.
    StatusRecord &record = records[slot];
    record = StatusRecord{};
    memcpy(&record, buffer + cursor, std::min<size_t>(remaining, sizeof record));
    record.text1[sizeof record.text1 - 1] = '\0';
    record.text2[sizeof record.text2 - 1] = '\0';
    guarded([&] { printer->printStatus(addressText, slot, &record); });
}

}  // namespace dpl
