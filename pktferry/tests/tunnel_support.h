// SPDX-License-Identifier: Apache-2.0
// Helpers for black-box tests of pktferry on real TUN interfaces inside the
// test kit's sandbox.
#pragma once

#include "testkit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ferry {

// Runs a command and expects it to succeed, in the named network namespace
// or in the test's own.
void must_run(const std::vector<std::string> &argv, const std::string &netns = "");

// Turns IPv6 off for new interfaces, so the kernel sends no solicitations or
// reports of its own into a tunnel and every stored packet is the test's.
void disable_ipv6(const std::string &netns = "");

// Gives `ifname` the point-to-point address `local` with `peer` at the far
// end, and brings it up.
void bring_up(const std::string &ifname, const std::string &local, const std::string &peer,
              const std::string &netns = "");

// An IPv4/UDP packet with a valid header checksum (UDP checksum 0), padded
// with bytes after the payload up to `total_size` when that is larger.
std::string udp_packet(const std::string &src, uint16_t sport, const std::string &dst, uint16_t dport,
                       const std::string &payload, size_t total_size = 0);

// Runs `body` on a thread that entered the named network namespace; sockets
// it creates stay in that namespace.
void in_netns(const std::string &netns, const std::function<void()> &body);

// One running pktferry with its spool directories below `root`.
struct Ferry {
    std::string root;
    std::string server() const { return root + "/server"; }
    std::string client() const { return root + "/client"; }
    std::string locks() const { return root + "/locks"; }
    std::unique_ptr<testkit::Process> process;
};

// Makes the spool directories below `root`, starts `pktferry -i ifname -s
// -c -l -x level`, waits for its start-up record and brings the interface up.
Ferry start_ferry(const std::string &root, const std::string &ifname, const std::string &local,
                  const std::string &peer, const std::string &netns = "", const std::string &level = "7");

// Two pktferry instances, in network namespaces "west" (198.18.0.1) and
// "east" (198.18.0.2), joined by a spool_copier standing in for the modem
// sides: each one's server directory feeds the other's client directory.
struct Link {
    Ferry west;
    Ferry east;
    std::unique_ptr<testkit::Process> copier;
};
inline constexpr char west_addr[] = "198.18.0.1";
inline constexpr char east_addr[] = "198.18.0.2";
Link start_link();

// Moves `dir`, with the files made in it, onto the empty directory `onto` in
// one step, so a running reader sees all of them at once.
void publish_dir(const std::string &dir, const std::string &onto);

// Count of non-overlapping occurrences of `needle` in `text`.
size_t occurrences(const std::string &text, const std::string &needle);

}  // namespace ferry
