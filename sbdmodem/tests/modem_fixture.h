// SPDX-License-Identifier: Apache-2.0
// Shared set-up for the sbdmodem black-box tests: simulated transceivers on
// pseudo-terminals (sim-transceiver, time running fast), one sbdmodem per
// box with its own spool, and the files that went in and came out.
#pragma once

#include "testkit.h"

#include <map>
#include <string>
#include <vector>

namespace modemtest {

inline const std::string imei_a = "300000000000001";
inline const std::string imei_b = "300000000000002";
inline const std::string record_dir = "/tmp/network";
inline const std::string control_path = "/tmp/xcvr.ctl";

// One box: its transceiver's tty and its spool below /tmp/<name>.
struct Box {
    std::string name;
    std::string imei;
    std::string tty() const { return "/tmp/" + name + ".tty"; }
    std::string spool() const { return "/tmp/" + name; }
    std::string outbox() const { return spool() + "/outbox"; }
    std::string inbox() const { return spool() + "/inbox"; }
    std::string rejected() const { return spool() + "/rejected"; }
    std::string state_dir() const { return "/tmp/" + name + ".state"; }
    std::string status() const { return "/tmp/" + name + ".status"; }
};

inline const Box box_a{"a", imei_a};
inline const Box box_b{"b", imei_b};

class Modem : public testkit::SandboxTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator with a transceiver for each box (flags appended
    // to its --tty), routes between the first two, and waits for "ready".
    void start_sim(const std::vector<Box> &boxes, const std::vector<std::string> &flags = {});
    // Starts sbdmodem for `box` with quick timings and `more` options.
    std::unique_ptr<testkit::Process> start_modem(const Box &box, std::vector<std::string> more = {});
    // One line to the simulator's control socket; its reply without "\n".
    std::string control(const std::string &line);
    // The box's spool directories.
    static void make_dirs(const Box &box);
    // A finished MO file in the box's outbox, as burstgate writes it.
    static void put_mo(const Box &box, const std::string &name, const std::string &data);
    // The MO messages the network received from `imei`, oldest first.
    static std::vector<std::string> recorded(const std::string &imei);
    // The contents of the files of `dir`, by name.
    static std::vector<std::string> contents(const std::string &dir);
    // The status file as key -> value.
    static std::map<std::string, std::string> status(const Box &box);
    // Waits until the status file shows `key` = `value`.
    static bool wait_status(const Box &box, const std::string &key, const std::string &value,
                            testkit::Duration timeout = testkit::default_timeout);

    std::unique_ptr<testkit::Process> sim_;
};

}  // namespace modemtest
