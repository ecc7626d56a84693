// SPDX-License-Identifier: Apache-2.0
// The daemon's one event loop: poll over the transceiver's line, the MO
// directories' watch, one timer and the stop signals.
#pragma once

// Runs until SIGTERM or SIGINT arrives on `signal_fd`; returns the exit status.
int work_loop(int signal_fd);
