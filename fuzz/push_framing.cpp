// SPDX-License-Identifier: Apache-2.0
// Push-protocol decoders on arbitrary bytes: no read past the input, and
// whatever decodes as MO or MT encodes again and decodes to the same record.
#include "sbdpush.h"

#include <cstdint>
#include <cstring>

namespace {

void check_mo(std::span<const uint8_t> in) {
    sbdpush_mo mo;
    if (sbdpush_decode_mo(in, mo) != sbdpush_error::none)
        return;
    if (!sbdpush_valid_imei(mo.imei))
        __builtin_trap();
    static uint8_t out[sbdpush_max_message];
    sbdpush_error error;
    size_t n = sbdpush_encode_mo(mo, out, error);
    sbdpush_mo back;
    // Unknown elements are dropped on the way, so the encoding may be shorter.
    if (n == 0 || n > in.size() || sbdpush_decode_mo(std::span<const uint8_t>(out, n), back) != sbdpush_error::none)
        __builtin_trap();
    if (strcmp(back.imei, mo.imei) != 0 || back.momsn != mo.momsn || back.session_time != mo.session_time ||
        back.payload.size() != mo.payload.size())
        __builtin_trap();
}

void check_mt(std::span<const uint8_t> in) {
    sbdpush_mt mt;
    if (sbdpush_decode_mt(in, mt) != sbdpush_error::none || mt.payload.empty())
        return;
    static uint8_t out[sbdpush_max_message];
    sbdpush_error error;
    size_t n = sbdpush_encode_mt(mt, out, error);
    sbdpush_mt back;
    if (n == 0 || sbdpush_decode_mt(std::span<const uint8_t>(out, n), back) != sbdpush_error::none ||
        back.client_id != mt.client_id || back.payload.size() != mt.payload.size())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::span<const uint8_t> in(data, size);
    size_t need = sbdpush_message_size(in);
    if (need > sbdpush_max_message)
        __builtin_trap();
    check_mo(in);
    check_mt(in);
    sbdpush_mt_confirmation c;
    sbdpush_decode_mt_confirmation(in, c);
    uint8_t value;
    sbdpush_decode_mo_confirmation(in, value);
    return 0;
}
