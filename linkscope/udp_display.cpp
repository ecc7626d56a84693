// Status datagram: slot number, then the bytes of a StatusRecord (link,
// signal, call state, 13-byte text, one ignored byte, 31-byte text, one
// ignored byte); 50 bytes in all, later bytes ignored.
#include "udp_display.h"

#include "dpl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

UdpDisplay::UdpDisplay(UDPFramePrinter *printer) : Kelvane("UDP", 10000), printer(printer) {}

void UdpDisplay::reset() {
    cursor = 0;
    remaining = 0;
}

void UdpDisplay::receive() {
    cursor = 0;
    sockaddr_in from{};
    remaining = dpl::receiveDatagram(sock, buffer, sizeof buffer, from);
    if (remaining <= 0)
        return;
    inet_ntop(AF_INET, &from.sin_addr, addressText, sizeof addressText);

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
