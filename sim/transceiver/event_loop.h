// SPDX-License-Identifier: Apache-2.0
// The simulator's one poll loop: ttys, control socket, stop signals, timers.
#pragma once

#include "sim.h"

#include <csignal>

// Runs until one of `stop_signals` (blocked by the caller) arrives; returns 0,
// or -1 when the loop itself cannot go on.
int run_event_loop(Sim &sim, const sigset_t &stop_signals);
