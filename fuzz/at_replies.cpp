// SPDX-License-Identifier: Apache-2.0
// The transceiver reply reader and its line parsers: any bytes, split at any
// point, give records whose texts lie within the reader's own buffers and
// within their limits; every parser takes every line.
#include "sbdat.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    // First byte: whether a +SBDRB block is expected; second: the chunk size.
    bool binary = data[0] & 1;
    size_t chunk = data[1] ? data[1] : 1;
    std::span<const uint8_t> stream(data + 2, size - 2);
    at_reader reader;
    if (binary)
        reader.expect_binary();
    for (size_t at = 0; at < stream.size(); at += chunk) {
        auto view = stream.subspan(at, std::min(chunk, stream.size() - at));
        at_record rec;
        while (reader.next(view, rec)) {
            if (rec.kind == at_kind::binary ? rec.text.size() > at_mt_max : rec.text.size() > at_line_max)
                __builtin_trap();
            if (rec.kind == at_kind::indicator && (rec.indicator < 0 || rec.value < 0))
                __builtin_trap();
            at_sbdix ix;
            if (at_parse_sbdix(rec.text, ix) && (ix.mo_status < 0 || ix.mt_queued < 0))
                __builtin_trap();
            char imei[16];
            if (at_parse_imei(rec.text, imei) && strlen(imei) != 15)
                __builtin_trap();
            long n[4];
            at_numbers(rec.text, "+SBDS:", n, 4);
            if (at_status_digit(rec.text) > 9)
                __builtin_trap();
            if (!at_mo_status(ix.mo_status).text)
                __builtin_trap();
        }
    }
    return 0;
}
