// The DPL frame layer: type bytes, acknowledgements, data bytes and pairs.
#include "kelvane_dpl.h"

#include "log.h"

#include <cstdio>

KelvaneDPL::KelvaneDPL(DPLFramePrinter *printer) : Kelvane("DPL", dpl::port), printer(printer) {}

void KelvaneDPL::reset() {
    cursor = 0;
    length = 0;
    remaining = 0;
}

void KelvaneDPL::receive() {
    cursor = 0;
    sockaddr_in from{};
    remaining = dpl::receiveDatagram(sock, buffer, sizeof buffer, from);
    if (remaining <= 0)
        return;
    length = remaining;
    while (takeFrame(from)) {
    }
}

bool KelvaneDPL::takeFrame(const sockaddr_in &from) {
    text.clear();
    text.stampTime();
    text.setAddress(from);
    uint8_t type = buffer[cursor];
    const char *direction = dpl::directionText(type);
    if (!direction)
        return false;  // the rest of the datagram is dropped
    text.setDirection(direction);
    consume(1);

    switch (type) {
    case dpl::typeRx0:
    case dpl::typeTx0:
        if (checkAck())
            return true;
        decodePrimitive();
        return checkAck();  // after a primitive only an acknowledgement goes on
    case dpl::typeRx1:
    case dpl::typeTx1:
        if (remaining < 1)
            return false;
        text.appendMessage("%c", buffer[cursor]);
        dpl::appendFormat(text.rawText, "%02X", buffer[cursor]);
        consume(1);
        guardedPrint();
        return remaining >= 1;
    default:
        return printPair();
    }
}

bool KelvaneDPL::checkAck() {
    if (remaining < 1)
        return false;
    // Behind a primitive this repeats its texts with ACK and 06 appended.
    if (!dpl::appendAck(buffer[cursor], text))
        return false;
    consume(1);
    guardedPrint();
    return remaining >= 1;
}

bool KelvaneDPL::printPair() {
    if (remaining < 2)
        return false;
    printf("%i: %02X %02X\n", 0, buffer[cursor], buffer[cursor + 1]);
    consume(2);
    return remaining >= 1;
}

void KelvaneDPL::dumpDatagram() {
    char area[8192] = "";
    pbuf dump = pbuf_over(area);
    hexdump(&dump, buffer, static_cast<size_t>(length));
    fprintf(stderr, "%s\n", area);
}

void KelvaneDPL::consume(int count) {
    cursor += count;
    remaining -= count;
}

void KelvaneDPL::guardedPrint() {
    guarded([&] {
        printer->printFrame(text.addressText, text.timeText, text.dirText, text.messageText, text.rawText);
    });
}
