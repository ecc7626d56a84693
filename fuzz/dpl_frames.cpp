// SPDX-License-Identifier: Apache-2.0
// One DPL datagram through linkscope's frame layer and primitive decoder:
// nothing is read past the datagram, every line handed to the printer is
// terminated and bounded, and a printer that refuses lines changes nothing.
#include "kelvane_dpl.h"
#include "private_tmp.h"

#include <cstdint>
#include <cstring>

namespace {

// Checks every line and refuses every third one, as a printer may.
struct CheckingPrinter : DPLFramePrinter {
    unsigned lines = 0;

    void printFrame(const char *address, const char *time, const char *direction, const char *message,
                    const char *raw) override {
        if (strnlen(address, dpl::addressTextSize) >= dpl::addressTextSize)
            __builtin_trap();
        for (const char *text : {time, direction, message, raw})
            if (strnlen(text, dpl::textSize) >= dpl::textSize)
                __builtin_trap();
        for (const char *c = raw; *c; ++c)
            if (!strchr("0123456789ABCDEF,*", *c))
                __builtin_trap();
        if (++lines % 3 == 0)
            throw 3;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_private_tmp();  // the caller-ID file goes to a private /tmp
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CheckingPrinter printer;
    static KelvaneDPL receiver(&printer);  // no socket: datagrams are handed over
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    receiver.take({data, size}, from);
    return 0;
}
