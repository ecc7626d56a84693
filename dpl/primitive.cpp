// SPDX-License-Identifier: Apache-2.0
// A primitive of an RX0/TX0 frame: decoded by the shared catalogue, printed
// as one line; unknown and caller-ID primitives also go to the hooks that
// dump the datagram and publish the caller ID.
#include "frame_layer.h"

namespace dpl {

void FrameLayer::decodePrimitive() {
    if (remaining < static_cast<int>(minDecodable))
        return;
    const uint8_t *at = buffer + cursor;
    Decoded decoded = decode({at, static_cast<size_t>(remaining)}, Flavour::linkscope, text, detail_.fields);
    detail_.decoded = decoded;
    detail_.hasPrimitive = true;
    detail_.group = at[groupAt];
    detail_.id = at[idAt];
    if (decoded.kind == Decoded::unknown || decoded.kind == Decoded::callerId)
        dumpDatagram();
    if (decoded.kind == Decoded::callerId)
        publishCallerId();
    // L + 4 as the header says; a lying length leaves remaining negative,
    // which ends the datagram.
    consume(static_cast<int>(decoded.size));
    guardedPrint();
}

}  // namespace dpl
