// SPDX-License-Identifier: Apache-2.0
// boxpanel's readers of files others write: status files as key=value
// lines, the SMS error state, history lines and hexadecimal MO input. Any
// content gives records within the bytes given.
#include "box_files.h"
#include "history.h"
#include "mo_send.h"

#include <cstdio>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    std::string_view all(text, size);

    status_file f;
    parse_status(text, size, f);
    for (const status_pair &p : f.pairs) {
        if (p.key.empty() || p.key.find_first_of("=\n") != std::string::npos || p.value.find('\n') != std::string::npos)
            __builtin_trap();
        if (all.find(p.key) == std::string_view::npos)
            __builtin_trap();
    }

    std::string sms = parse_sms_error(text, size);
    if (sms.find('\n') != std::string::npos || (!sms.empty() && all.find(sms) == std::string_view::npos))
        __builtin_trap();

    std::string line(text, size);  // history lines are read as C strings
    history_record r;
    if (history_parse(line.c_str(), r)) {
        char again[128];
        snprintf(again, sizeof again, "%lld,%d,%d,%d\n", static_cast<long long>(r.time), r.signal, r.service,
                 r.session);
        history_record s;
        if (!history_parse(again, s) || s.time != r.time || s.signal != r.signal || s.session != r.session)
            __builtin_trap();
    }

    std::string bytes;
    if (mo_parse_hex(line, bytes) && bytes.size() * 2 > size)
        __builtin_trap();
    return 0;
}
