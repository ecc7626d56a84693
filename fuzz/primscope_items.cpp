// SPDX-License-Identifier: Apache-2.0
// A run of DPL datagrams through primscope's item loop, carry-over included:
// the carried bytes and the assembly stay in bounds, whatever the lengths.
#include "datagrams.h"
#include "items.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Monitor monitor;
    monitor = Monitor{};  // each input starts with nothing carried
    sockaddr_in from{};
    from.sin_family = AF_INET;
    for_each_datagram({data, size}, dpl::datagramSize, [&](std::span<const uint8_t> datagram) {
        if (!datagram.empty())
            memcpy(monitor.received, datagram.data(), datagram.size());
        takeItems(monitor, static_cast<int>(datagram.size()), from);
        if (monitor.carried < 0 || static_cast<size_t>(monitor.carried) > Monitor::maxCarried)
            __builtin_trap();
    });
    return 0;
}
