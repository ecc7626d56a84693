// SPDX-License-Identifier: Apache-2.0
// The modem-control lines ttylines knows, in display order.
#pragma once

#include <array>

struct line_spec {
    unsigned mask;   // TIOCM_* bit, 0 for lines without a modem bit
    char name[8];
    char key;        // master-mode key: lower case raises, upper case drops
    int slave_side;  // 1: the master mode does not offer this line
};

extern const std::array<line_spec, 14> line_specs;

// The entry named `name` (any case), or null.
const line_spec *find_line(const char *name);
