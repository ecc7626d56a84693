// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the simulators.
#pragma once

#include <string>
#include <string_view>

// Reads the whole file into `data`; false when it cannot be opened or read.
bool read_whole_file(const std::string &path, std::string &data);

// The bytes as a console text: printable ASCII as is, others as \xNN.
std::string escape_bytes(std::string_view bytes);
