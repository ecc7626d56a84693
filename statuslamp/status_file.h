// SPDX-License-Identifier: Apache-2.0
// The published status file "/tmp/kst.status".
#pragma once

#include "lamp_status.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

inline constexpr size_t datagram_size_max = 4096;
// Three characters a byte; the last comma's place holds the terminator.
inline constexpr size_t datagram_hex_size = 3 * datagram_size_max;

// Every byte as two upper-case hexadecimal digits, separated by commas.
// `size` must be at least 3 * datagram.size() and not 0.
void format_hex(std::span<const uint8_t> datagram, char *text, size_t size);

// The nine lines of the status file.
void print_status(FILE *file, const char *hex, const lamp_status &status, const lamp_report &report,
                  const char *statistics);

// Writes the lines to a new "/tmp/kst.status.tmp" and renames it over
// "/tmp/kst.status". Failures are reported on standard error; then the
// published file stays as it was.
void write_status_file(const char *hex, const lamp_status &status, const lamp_report &report,
                       const char *statistics);
