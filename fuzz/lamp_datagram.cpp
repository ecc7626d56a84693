// SPDX-License-Identifier: Apache-2.0
// A run of handset-link datagrams through statuslamp's decoding, evaluation
// and status text: no read past a datagram, and every text of the report is
// terminated and fits its line.
#include "datagrams.h"
#include "lamp_status.h"
#include "signal_stats.h"
#include "status_file.h"

#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    signal_stats_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FILE *sink = fopen("/dev/null", "w");
    static char hex[datagram_hex_size];
    static lamp_report report;
    lamp_status status = {};
    for_each_datagram({data, size}, datagram_size_max, [&](std::span<const uint8_t> datagram) {
        decode_primitive(status, datagram);
        // The SMS error code from the status file, here any value at all.
        status.cms_error = datagram.size() >= 4 ? static_cast<int32_t>(datagram[0] | datagram[1] << 8 |
                                                                        datagram[2] << 16 | datagram[3] << 24)
                                                : 0;
        evaluate(status, report);
        if (status.led_state < 0 || status.led_state > 3)
            __builtin_trap();
        for (const char *text : {report.error, report.cms, report.sim, report.call, report.status})
            if (!text || strnlen(text, 1024) == 1024)
                __builtin_trap();
        format_hex(datagram, hex, sizeof hex);
        if (strlen(hex) != (datagram.empty() ? 0 : 3 * datagram.size() - 1))
            __builtin_trap();
        print_status(sink, hex, status, report, signal_stats_text());
    });
    return 0;
}
