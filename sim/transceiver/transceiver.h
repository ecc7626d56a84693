// SPDX-License-Identifier: Apache-2.0
// One simulated SBD transceiver: its AT command engine, buffers, sequence
// numbers, sessions and faults. Bytes from the driver go in through
// xcvr_input(), the bytes it would send collect in `out`; timers are points
// on the monotonic clock that xcvr_tick() acts on. No descriptors here.
#pragma once

#include "network.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using Clock = std::chrono::steady_clock;

// What every transceiver shares: the network, the time scale, the log switch.
struct SimContext {
    Network net;
    double time_scale = 1;  // simulated seconds per real second
    bool verbose = false;   // each command and reply on standard error
    std::minstd_rand rng{1};
};

// Simulated seconds as a real interval on the monotonic clock.
Clock::duration sim_interval(const SimContext &ctx, double seconds);

struct XcvrModel {
    bool core = false;     // only the core command set; ERROR to the rest
    bool echo = true;      // echo at power-up
    bool verbose = true;   // verbose results at power-up
    bool spaces = true;    // a space after ':' and ',' in information lines
    size_t max_mo = 340;   // largest MO message
};

enum class XcvrMode {
    command,       // reading command lines
    binary_write,  // +SBDWB: waiting for the message and its checksum
    session,       // +SBDIX running; input waits until it ends
    rebooting,     // powered off: silent, input lost
};

struct Transceiver {
    std::string imei;
    XcvrModel model;
    bool plugged = true;  // output goes nowhere while the tty is unplugged

    // Settings, reset at power-up.
    bool echo = true, verbose = true, quiet = false;
    bool ring_alerts = false;
    bool indicators = false, signal_events = false, service_events = false;
    unsigned session_timeout = 0;  // +SBDST seconds, 0: none

    std::vector<uint8_t> mo, mt;
    uint16_t momsn = 0, mtmsn = 0;

    XcvrMode mode = XcvrMode::command;
    Clock::time_point deadline{};  // end of the session, write or reboot
    size_t write_size = 0;         // +SBDWB byte count
    bool session_cut = false;      // the session ends at +SBDST's limit
    bool dropping = false;         // the current command gets no reply

    std::string in;                  // received, not yet handled
    std::string out;                 // to be sent to the driver
    std::vector<std::string> held;   // unsolicited lines held during a reply

    // The network as this transceiver sees it, and the faults asked for.
    int signal = 5;
    bool service = true;
    Clock::time_point service_back{};  // lost until then (max: until told)
    Clock::time_point loe_until{};     // traffic management until then
    double session_secs = 1;
    unsigned fail_count = 0;
    int fail_code = 0;
    unsigned drop_count = 0;
    unsigned badmt_count = 0;

    unsigned long mt_sent = 0, rb_reads = 0, sessions = 0;
};

// Bytes beyond these are dropped (a driver that does not read, a flood).
inline constexpr size_t xcvr_in_max = 4096;
inline constexpr size_t xcvr_out_max = 65536;

void xcvr_power_up(Transceiver &x);
void xcvr_input(Transceiver &x, SimContext &ctx, std::string_view bytes, Clock::time_point now);
void xcvr_tick(Transceiver &x, SimContext &ctx, Clock::time_point now);
// The next time xcvr_tick() has something to do (max: nothing pending).
Clock::time_point xcvr_next_deadline(const Transceiver &x);

// Events and faults from the control socket.
void xcvr_mt_queued(Transceiver &x);
void xcvr_ring(Transceiver &x);
void xcvr_set_signal(Transceiver &x, int level);
// Service lost (until `back`) or back; a return rings for waiting MT messages.
void xcvr_set_service(Transceiver &x, const SimContext &ctx, bool on, Clock::time_point back);
void xcvr_reboot(Transceiver &x, Clock::time_point until);
void xcvr_garbage(Transceiver &x, SimContext &ctx, size_t count);
// Seconds of traffic management left, in simulated seconds.
unsigned xcvr_loe_left(const Transceiver &x, const SimContext &ctx, Clock::time_point now);
