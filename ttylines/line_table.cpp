// SPDX-License-Identifier: Apache-2.0
// The line table. The kernel's own termios header is the one that names every
// TIOCM_* bit (OUT1, OUT2 and LOOP too); it clashes with the C library's
// terminal headers, so it stays alone in this file.
#include "line_table.h"

#include <asm/termios.h>
#include <strings.h>

const std::array<line_spec, 14> line_specs{{
    {TIOCM_LE, "LE", 'e', 0},
    {TIOCM_DTR, "DTR", 'r', 1},
    {TIOCM_RTS, "RTS", 's', 1},
    {TIOCM_ST, "ST", 't', 0},
    {TIOCM_SR, "SR", 'q', 0},
    {TIOCM_CTS, "CTS", 's', 0},
    {TIOCM_CAR, "CD", 'c', 0},
    {TIOCM_RNG, "RI", 'i', 0},
    {TIOCM_DSR, "DSR", 'r', 0},
    {TIOCM_OUT1, "OUT1", '1', 1},
    {TIOCM_OUT2, "OUT2", '2', 1},
    {TIOCM_LOOP, "LOOP", 'l', 1},
    {0, "RX", '\0', 1},
    {0, "TX", '\0', 1},
}};

const line_spec *find_line(const char *name) {
    for (const line_spec &line : line_specs)
        if (strcasecmp(line.name, name) == 0)
            return &line;
    return nullptr;
}
