// SPDX-License-Identifier: Apache-2.0
// One status datagram through linkscope's status display: whatever its
// length and slot byte, the record handed to the printer has terminated texts
// and a slot below 8.
#include "udp_display.h"

#include <cstdint>
#include <cstring>

namespace {

struct CheckingPrinter : UDPFramePrinter {
    void printStatus(const char *, unsigned slot, const StatusRecord *record) override {
        if (slot >= 8 || strnlen(record->text1, sizeof record->text1) == sizeof record->text1 ||
            strnlen(record->text2, sizeof record->text2) == sizeof record->text2)
            __builtin_trap();
        if (record->link & 1)
            throw 1;  // a refused block is dropped
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CheckingPrinter printer;
    static UdpDisplay display(&printer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    display.take({data, size}, from);
    return 0;
}
