// SPDX-License-Identifier: Apache-2.0
// The decoder: each datagram to the shared frame layer or status display,
// with the console printer or the JSON printer behind it.
#include "decoder.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace dplcat {

namespace {

// Turns binary addresses into text and sends each datagram down one of four paths, chosen by
// output format and by port. describe() fills an Endpoints, which the caller hands to
// Decoder::take() inside a Received. For JSON, take() first stores the time, packet number and
// both endpoints in the printer, because the decoding calls that follow pass on only the payload,
// the sender's address and, for DPL, the time.
void endpoint(int family, const uint8_t *address, uint16_t port, char *out, size_t size) {
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(family, address, text, sizeof text);
    snprintf(out, size, family == AF_INET6 ? "[%s]:%u" : "%s:%u", text, port);
}

}  // namespace

void describe(int family, const uint8_t *source, uint16_t sourcePort, const uint8_t *destination,
              uint16_t destinationPort, Endpoints &out, bool withPorts) {
    size_t size = family == AF_INET6 ? 16 : 4;
    // The family is compared first, because four IPv4 bytes could equal the start of an IPv6
    // address. A fresh Endpoints has family 0, so its first call makes the text.
    if (family != out.family || memcmp(source, out.sourceBytes, size) != 0) {
        inet_ntop(family, source, out.sourceAddress, sizeof out.sourceAddress);
        out.family = family;
        memcpy(out.sourceBytes, source, size);
    }
    // These two texts are not cached: each call with ports rebuilds them, and a call without
    // leaves them as they were.
    if (withPorts) {
        endpoint(family, source, sourcePort, out.source, sizeof out.source);
        endpoint(family, destination, destinationPort, out.destination, sizeof out.destination);
    }
}

Decoder::Decoder(bool json) : json(json) {}

void Decoder::take(const Received &datagram) {
    // An empty payload reaches no frame layer or status display; in JSON mode it leaves no line at
    // all.
    if (datagram.payload.empty()) {
        if (!json)
            puts("socket hung up");  // what a monitor's receive says of it
        return;
    }
    const char *address = datagram.endpoints->sourceAddress;
    if (json) {
        jsonPrinter.current = {datagram.time, datagram.packet, datagram.endpoints->source,
                               datagram.endpoints->destination};
        if (datagram.dpl)
            jsonFrames.take(datagram.payload, address, datagram.time);
        else
            jsonStatus.take(datagram.payload, address);
    } else if (datagram.dpl) {
        textFrames.take(datagram.payload, address, datagram.time);
    } else {
        textStatus.take(datagram.payload, address);
    }
}

}  // namespace dplcat
