// SPDX-License-Identifier: Apache-2.0
// portpoke's escaping of a reply: the text fits the room given for it, and
// each reply byte shows as itself when printable, else as "\x" and two
// lower-case hex digits.
#include "escape_reply.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exactly the room the contract promises, so an overrun is caught.
    std::vector<char> room(size * escaped_per_byte + 1);
    escape_reply({data, size}, room.data());

    static constexpr char hex[] = "0123456789abcdef";
    const char *c = room.data();
    for (size_t i = 0; i < size; ++i) {
        uint8_t byte = data[i];
        if (byte >= 0x20 && byte <= 0x7e) {
            if (*c++ != static_cast<char>(byte))
                __builtin_trap();
        } else {
            if (c[0] != '\\' || c[1] != 'x' || c[2] != hex[byte >> 4] || c[3] != hex[byte & 0x0f])
                __builtin_trap();
            c += 4;
        }
    }
    if (*c != '\0')
        __builtin_trap();
    return 0;
}
