// SPDX-License-Identifier: Apache-2.0
// Live decoding: sockets bound to both ports as the monitors bind theirs.
#pragma once

#include "decoder.h"
#include "packet.h"

namespace dplcat {

// Decodes what arrives on both ports until SIGINT or SIGTERM; returns the
// exit status. Exits with status 1 when a port cannot be bound.
int runLive(Ports ports, Decoder &decoder);

}  // namespace dplcat
