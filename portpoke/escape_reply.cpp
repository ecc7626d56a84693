// SPDX-License-Identifier: Apache-2.0
// Escaping of the service's reply for the console.
#include "escape_reply.h"

void escape_reply(std::span<const unsigned char> reply, char *text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char byte : reply) {
        if (byte >= 0x20 && byte <= 0x7e) {
            *text++ = static_cast<char>(byte);
            continue;
        }
        *text++ = '\\';
        *text++ = 'x';
        *text++ = hex[byte >> 4];
        *text++ = hex[byte & 0x0f];
    }
    *text = '\0';
}
