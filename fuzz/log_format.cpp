// SPDX-License-Identifier: Apache-2.0
// Trace records and dumps of arbitrary text: never overrun, always one line.
#include "log.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static log_config config = {8, "fuzz", false, true, true, false};
    log_cfg = &config;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    // Split into a function name and a message, as callers pass them.
    size_t cut = text.find('\n');
    std::string func = text.substr(0, cut);
    std::string message = cut == std::string::npos ? "" : text.substr(cut + 1);
    trace("fuzz.cpp", 1, func.c_str(), LOG_ERR, "%s", message.c_str());

    char area[2048];
    area[0] = '\0';
    pbuf pb = pbuf_over(area, 1 + size % sizeof area);
    pbuf_printf(&pb, "%s", message.c_str());
    pbuf_printf(&pb, "%s", func.c_str());
    if (strlen(area) >= pb.size)
        __builtin_trap();

    char dump[8192 * 4];
    dump[0] = '\0';
    pbuf dumped = pbuf_over(dump);
    hexdump(&dumped, data, size < 1024 ? size : 1024);
    if (size <= 1000)  // longer input ends the program by design (the text column holds 1023)
        hexdump_trace(data, size, "fuzz", size % 2 == 0);
    return 0;
}
