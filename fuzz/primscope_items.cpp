// A run of DPL datagrams through primscope's item loop, carry-over included:
// the carried bytes and the assembly stay in bounds, whatever the lengths.
//
// Input: datagrams, each a two-byte big-endian length (taken modulo 1025, and
// cut to what is left) followed by that many bytes.
#include "items.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Monitor monitor;
    monitor = Monitor{};  // each input starts with nothing carried
    sockaddr_in from{};
    from.sin_family = AF_INET;
    while (size >= 2) {
        size_t length = ((size_t{data[0]} << 8) | data[1]) % (dpl::datagramSize + 1);
        data += 2;
        size -= 2;
        if (length > size)
            length = size;
        if (length > 0)
            memcpy(monitor.received, data, length);
        takeItems(monitor, static_cast<int>(length), from);
        if (monitor.carried < 0 || static_cast<size_t>(monitor.carried) > Monitor::maxCarried)
            __builtin_trap();
        data += length;
        size -= length;
    }
    return 0;
}
