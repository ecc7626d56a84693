// SPDX-License-Identifier: Apache-2.0
// Both monitors over a receive error that does not go away: the socket stays
// readable, so each wake-up meets the error again. It is reported once and
// tried at a slower pace, and the waiting frame comes through once the error
// is gone.
#include "testkit.h"

using namespace testkit;

namespace {

class MonitorReceive : public SandboxTest {};

TEST_F(MonitorReceive, AnErrorThatStaysIsReportedOnceAndTriedAtASlowerPace) {
    struct Case {
        const char *program;
        std::vector<std::string> args;
        std::string line;  // the ACK frame's console line, or part of it
    };
    const Case cases[] = {
        {"linkscope", {"dpl"}, " RX0 ACK:06\n"},
        {"primscope", {}, "\tRX0\tACK\t06\n"},
    };
    const std::string flag = "/tmp/recv.fails";
    const std::string report = "recv() 4 error lol!: Cannot allocate memory\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        write_file(flag, "");
        auto monitor = start(c.program, c.args, {.env = failing_recv_env(flag)});
        ASSERT_TRUE(wait_udp_bound(10001));
        UdpSocket sender;
        sender.send_to("127.0.0.1", 10001, from_hex("F1 06"));
        ASSERT_TRUE(monitor->wait_for(Stream::err, report));
        Duration used = cpu_time_during(monitor->pid(), Duration(2000));
        EXPECT_LT(used, Duration(200)) << "of 2000 ms";
        EXPECT_EQ(monitor->err(), report);

        unlink(flag.c_str());
        EXPECT_TRUE(monitor->wait_for(Stream::out, c.line)) << monitor->out();
        monitor->stop();
    }
}

}  // namespace
