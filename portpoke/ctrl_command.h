// SPDX-License-Identifier: Apache-2.0
// The one-byte commands of the virtual-serial-port control service.
#pragma once

#include <cstdint>

struct ctrl_command {
    uint8_t code;   // 0 ends the table
    char name[16];  // NUL-padded
};

extern const ctrl_command ctrl_commands[];

// The first entry whose name matches `word` (any case, at most 16
// characters), or null.
const ctrl_command *find_ctrl_command(const char *word);
