// SPDX-License-Identifier: Apache-2.0
// The reading of a lock file's content (at most 31 bytes, as it
// reads them): 4 bytes are a binary PID, other text goes through atoi, and
// the kind always agrees with the PID.
#include "ttylock.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char text[32];
    size_t len = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, len);
    text[len] = '\0';
    lock_content content = parse_lock_content(text, len);
    bool agrees = false;
    switch (content.kind) {
    case content_kind::empty: agrees = len == 0 && content.pid == 0; break;
    case content_kind::garbage: agrees = len != 0 && len != 4 && content.pid == 0; break;
    case content_kind::invalid: agrees = len != 0 && content.pid < 0; break;
    case content_kind::pid: agrees = len != 0 && content.pid >= 0 && (len == 4 || content.pid > 0); break;
    }
    if (!agrees)
        __builtin_trap();
    return 0;
}
