// SPDX-License-Identifier: Apache-2.0
// Shared set-up for the burstgate black-box tests: a spool below /tmp/sbd and
// helpers to start the bridge, feed its inbox and watch its records.
#pragma once

#include "testkit.h"

#include <netinet/in.h>
#include <string>
#include <vector>

namespace bridge {

inline const std::string spool = "/tmp/sbd";
inline const std::string inbox = spool + "/inbox";
inline const std::string outbox = spool + "/outbox";
inline const std::string lock_dir = "/var/run/sbd";
constexpr uint16_t mo_port = 10101;
constexpr uint16_t mt_port = 11101;
constexpr uint16_t tcp_port = 11102;

class Bridge : public testkit::SandboxTest {
  protected:
    void SetUp() override;

    // Starts burstgate and waits until its sockets are there (the MO port
    // only when receiving is on).
    std::unique_ptr<testkit::Process> start_bridge(std::vector<std::string> args = {});
    // Moves a complete file into the inbox, as the modem side does.
    void put_mt(const std::string &name, const std::string &data);
    // How often `needle` occurs on the program's standard error.
    static size_t count_in_err(const testkit::Process &p, const std::string &needle);
    // Waits until `count` clients have been taken into the client table.
    static bool wait_clients_started(const testkit::Process &p, size_t count);
    // Connects `count` clients in groups smaller than the listen backlog, so
    // that no connection attempt has to be retried; each group is waited
    // for until the bridge has taken it into its table.
    static std::vector<std::unique_ptr<testkit::TcpConnection>> connect_clients(const testkit::Process &p,
                                                                                size_t count);
    // The names of the outbox files in place (not those still being written).
    static std::vector<std::string> published();
    // Waits until `count` files are in place in the outbox and gives their names.
    static std::vector<std::string> wait_outbox(size_t count);
};

// 127.0.0.1 at `port`, for tests that make their own sockets.
inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// `size` bytes of a pattern that differs with `seed`.
std::string pattern(size_t size, char seed);

// A broadcast-capable interface bc0 (198.18.5.1/24) whose far end lies in
// the network namespace "peer" with 198.18.5.2, and a UDP socket there on
// the MT port: it gets exactly what goes out on the wire.
std::unique_ptr<testkit::UdpSocket> peer_on_the_wire();

}  // namespace bridge
