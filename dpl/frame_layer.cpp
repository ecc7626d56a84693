// SPDX-License-Identifier: Apache-2.0
// The DPL frame layer: type bytes, acknowledgements, data bytes and pairs.
#include "frame_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dpl {

// Turns a datagram into printed lines by walking buffer with cursor and remaining. take copies the
// bytes in, and takeFrames calls takeFrame until it returns false, which means that nothing is
// left or that the rest is dropped. A frame's type byte selects the path: a primitive with
// acknowledgements, one data byte, or a pair. Whatever the path, text and detail_ must hold the
// line's contents before guardedPrint or writePair runs, because printers read both.
int keepDatagram(std::span<const uint8_t> datagram, std::span<uint8_t> buffer) {
    size_t size = std::min(datagram.size(), buffer.size());
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (size > 0)
        memcpy(buffer.data(), datagram.data(), size);
    return static_cast<int>(size);
}

FrameLayer::FrameLayer(DPLFramePrinter *printer) : printer(printer) {}

void FrameLayer::take(std::span<const uint8_t> datagram, const char *address, const timeval *time) {
    takeFrames(keepDatagram(datagram, buffer), address, time);
}

void FrameLayer::takeFrames(int received, const char *address, const timeval *time) {
    cursor = 0;
    remaining = received;
    if (remaining <= 0)
        return;
    length = remaining;
    if (time) {  // the same for every frame: formatted once
        text.stampTime(*time);
        copyText(givenTime, sizeof givenTime, text.timeText);
    }
    while (takeFrame(address, time != nullptr)) {
    }
}

bool FrameLayer::takeFrame(const char *address, bool timeGiven) {
    text.clear();
    if (timeGiven)
        copyText(text.timeText, sizeof text.timeText, givenTime);
    else
        text.stampTime();
    text.setAddress(address);
    // In range: takeFrames starts with at least one byte, and takeFrame returns true only while
    // one remains.
    uint8_t type = buffer[cursor];
    const char *direction = directionText(type);
    if (!direction)
        return false;  // the rest of the datagram is dropped
    text.setDirection(direction);
    consume(1);
    detail_.type = type;
    detail_.ackByte = 0;
    detail_.hasPrimitive = false;

    switch (type) {
    case typeRx0:
    case typeTx0:
        // False also comes back when the acknowledgement was the last byte; decodePrimitive and
        // the second checkAck then find nothing remaining and change nothing.
        if (checkAck())
            return true;
        decodePrimitive();
        return checkAck();  // after a primitive only an acknowledgement goes on
    case typeRx1:
    case typeTx1:
        if (remaining < 1)
            return false;
        text.appendMessage("%c", buffer[cursor]);
        appendFormat(text.rawText, "%02X", buffer[cursor]);
        consume(1);
        guardedPrint();
        return remaining >= 1;
    default:
        return printPair();
    }
}

bool FrameLayer::checkAck() {
    if (remaining < 1)
        return false;
    // Behind a primitive this repeats its texts with ACK and 06 appended.
    if (!appendAck(buffer[cursor], text))
        return false;
    detail_.ackByte = buffer[cursor];
    consume(1);
    guardedPrint();
    return remaining >= 1;
}

bool FrameLayer::printPair() {
    // A lone byte behind the type is dropped without a line.
    if (remaining < 2)
        return false;
    writePair(buffer[cursor], buffer[cursor + 1]);
    consume(2);
    return remaining >= 1;
}

void FrameLayer::writePair(uint8_t first, uint8_t second) { fprintf(pairOut, "%i: %02X %02X\n", 0, first, second); }

void FrameLayer::consume(int count) {
    cursor += count;
    remaining -= count;
}

void FrameLayer::guardedPrint() {
    guarded([&] {
        printer->printFrame(text.addressText, text.timeText, text.dirText, text.messageText, text.rawText);
    });
}

}  // namespace dpl
