// SPDX-License-Identifier: Apache-2.0
// What the service manager learns from the bridge: ready once both sides
// serve, then watchdog pings that stop when its loops stop.
#include "bridge_fixture.h"

#include <chrono>

using namespace testkit;
using namespace bridge;

TEST_F(Bridge, TellsTheManagerItIsReadyAndPingsUntilItsLoopsStop) {
    NotifySocket manager;
    const std::string stall_flag = "/run/stall";
    ProcessOptions options{.env = {manager.env(), "WATCHDOG_USEC=1000000", "SVC_WATCHDOG_STALL_FLAG=" + stall_flag}};
    auto p = start("burstgate", {}, options);
    auto ready = manager.receive();
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, "READY=1\nSTATUS=bridging UDP 10101 and TCP 11102 with /tmp/sbd");
    EXPECT_TRUE(udp_port_bound(mo_port));
    EXPECT_TRUE(tcp_port_listening(tcp_port));

    // Idle, both loops wake in time for a ping at least every 0.6 s.
    auto start_pings = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(manager.receive(Duration{1000}), "WATCHDOG=1");
    EXPECT_LT(std::chrono::steady_clock::now() - start_pings, std::chrono::milliseconds(2500));

    // Stopped loops: no ping, and the process stays (the manager ends it).
    write_file(stall_flag, "");
    EXPECT_TRUE(manager.falls_silent(Duration{1500}));
    EXPECT_TRUE(p->running());
}
