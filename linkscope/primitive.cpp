// A primitive of an RX0/TX0 frame: decoded by the shared catalogue, printed
// as one line; unknown and caller-ID primitives also dump the datagram.
#include "kelvane_dpl.h"

void KelvaneDPL::decodePrimitive() {
    if (remaining < static_cast<int>(dpl::minDecodable))
        return;
    dpl::Decoded decoded = dpl::decode({buffer + cursor, static_cast<size_t>(remaining)},
                                       dpl::Flavour::linkscope, text);
    if (decoded.kind == dpl::Decoded::unknown || decoded.kind == dpl::Decoded::callerId)
        dumpDatagram();
    if (decoded.kind == dpl::Decoded::callerId)
        publishCallerId();
    // L + 4 as the header says; a lying length leaves remaining negative,
    // which ends the datagram.
    consume(static_cast<int>(decoded.size));
    guardedPrint();
}
