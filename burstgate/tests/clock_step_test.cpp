// SPDX-License-Identifier: Apache-2.0
// The bridge's rhythms run on the monotonic clock: a wall clock stepped a
// day forward or back neither stalls nor hurries a pass, a wait or a ping.
#include "bridge_fixture.h"

#include <sys/stat.h>

using namespace testkit;
using namespace bridge;

TEST_F(Bridge, AWallClockStepADayEitherWayNeitherStallsNorHurriesIt) {
    const std::string step = "/run/clock-step";
    // Every pass reports this subdirectory: its records count the passes.
    ASSERT_EQ(mkdir((inbox + "/0000000000.dir").c_str(), 0755), 0);
    const std::string pass_record = "process_mt_sbd: read failed on /tmp/sbd/inbox/0000000000.dir: Is a directory\n";
    NotifySocket manager;
    ProcessOptions options = stepped_clock_under(manager, step);
    auto p = start("burstgate", {}, options);
    ASSERT_TRUE(manager.wait_for("READY=1"));
    ASSERT_TRUE(p->wait_for(Stream::err, pass_record));
    auto client = TcpConnection::connect("127.0.0.1", tcp_port);
    ASSERT_TRUE(wait_clients_started(*p, 1));
    UdpSocket sender;

    size_t passes = 1;
    size_t stored = 0;
    for (long long seconds : {86400LL, -86400LL}) {
        SCOPED_TRACE(seconds);
        step_clock(step, seconds);
        EXPECT_TRUE(manager.pings_in_rhythm(8));  // every half second
        EXPECT_EQ(count_in_err(*p, pass_record), passes) << "a pass came without a file";

        sender.send_to("127.0.0.1", mo_port, "mo");
        EXPECT_EQ(wait_outbox(++stored).size(), stored);
        put_mt("000000000" + std::to_string(stored) + ".sbd", "mt");
        EXPECT_EQ(client->receive(2), "mt");
        EXPECT_TRUE(eventually([&] { return count_in_err(*p, pass_record) > passes; }));
        passes = count_in_err(*p, pass_record);
    }
}
