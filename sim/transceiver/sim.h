// SPDX-License-Identifier: Apache-2.0
// The simulator's whole state: the transceivers with their ttys, the network
// and the control socket's clients.
#pragma once

#include "pty_port.h"
#include "transceiver.h"
#include "unique_fd.h"

#include <deque>
#include <string>
#include <vector>

struct Unit {
    Transceiver xcvr;
    PtyPort port;
    Clock::time_point read_again{};  // a failing master is polled again then
};

struct ControlClient {
    unique_fd fd;
    std::string in;
    std::string out;
};

struct Sim {
    SimContext ctx;
    std::deque<Unit> units;  // a deque: each unit keeps its address as more are added
    std::string control_path;
    unique_fd control;
    std::vector<ControlClient> clients;
};

// A control client may send lines up to this long (an MT message in hex fits).
inline constexpr size_t control_line_max = 8192;
inline constexpr size_t control_clients_max = 16;

Unit *find_unit(Sim &sim, std::string_view imei);

// Carries out one control line; returns the reply line without its newline.
std::string control_command(Sim &sim, std::string_view line, Clock::time_point now);
