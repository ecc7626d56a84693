// SPDX-License-Identifier: Apache-2.0
// The connection to the virtual-serial-port control service.
#pragma once

#include <cstdint>

// Connects to the service's abstract socket; failures end the run.
int open_portpoke();

// Sends the one code byte of a command; a failure ends the run.
void send_ctrl_cmd(int fd, uint8_t code);
