// SPDX-License-Identifier: Apache-2.0
// The box's IP tunnel reaches the ground: a UDP request and a ping from the
// box's tunnel address cross pktferry, sbdmodem, the simulated transceiver and
// gateway, sbdground and the ground's pktferry, and its answer comes back
// the same way. Each tunnel end lives in a network namespace of its own.
#include "ground_fixture.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;
using namespace ground;

namespace {

class GroundTunnel : public Ground {
  protected:
    // The box's folders and the simulated transceiver, whose gateway pushes
    // to sbdground's port and takes MT messages on the gateway port.
    std::unique_ptr<Process> start_sim() {
        const std::vector<std::string> dirs = {"/tmp/box", box_mo, box_mt, "/tmp/box/lock", "/tmp/box/ttylock",
                                               "/tmp/box/state"};
        for (const std::string &dir : dirs)
            EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        // Simulated sessions take a second; at 20 times speed, 50 ms.
        auto sim = start("sim-transceiver", {"--time-scale", "20", "--tty", "/tmp/box/xcvr=" + imei,
                                             "--gateway-push", "127.0.0.1:" + std::to_string(mo_port),
                                             "--gateway-listen", "127.0.0.1:" + std::to_string(gateway_port)});
        EXPECT_TRUE(sim->wait_for(Stream::out, "ready\n")) << sim->err();
        return sim;
    }

    std::unique_ptr<Process> start_modem() {
        return start("sbdmodem", {"--device", "/tmp/box/xcvr", "--mo-dir", box_mo, "--mt-dir", box_mt, "--lock-dir",
                                  "/tmp/box/ttylock", "--state-dir", "/tmp/box/state", "--status", "/tmp/box/status",
                                  "--command-timeout", "1000", "--session-timeout", "5", "--backoff-base", "100",
                                  "--backoff-cap", "1000", "--try-later", "1"});
    }

    const std::string box_mo = "/tmp/box/mo", box_mt = "/tmp/box/mt";

    // A namespace with pktferry on sbd0 at `addr` (a /24) over two folders.
    std::unique_ptr<Process> start_ferry(const std::string &ns, const std::string &addr, const std::string &to_send,
                                         const std::string &received, const std::string &locks) {
        add_netns(ns);
        // No IPv6 chatter through the tunnel: only the test's packets cross it.
        run_command({"ip", "netns", "exec", ns, "sh", "-c", "echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6"});
        auto p = std::make_unique<Process>(
            program_path("pktferry"),
            std::vector<std::string>{"-i", "sbd0", "-s", to_send, "-c", received, "-l", locks},
            ProcessOptions{.netns = ns});
        EXPECT_TRUE(eventually([&] { return run_command({"ip", "-n", ns, "link", "show", "sbd0"}).status == 0; }))
            << p->err();
        for (const auto &cmd : std::vector<std::vector<std::string>>{
                 {"ip", "-n", ns, "addr", "add", addr + "/24", "dev", "sbd0"},
                 {"ip", "-n", ns, "link", "set", "sbd0", "up"}}) {
            RunResult r = run_command(cmd);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        return p;
    }
};

TEST_F(GroundTunnel, RequestsAndAnswersCrossTheSatelliteNetwork) {
    if (access("/dev/net/tun", R_OK | W_OK) != 0) {
        if (getenv("CI"))
            FAIL() << "pktferry needs /dev/net/tun";
        GTEST_SKIP() << "pktferry needs /dev/net/tun";
    }
    const std::string ground_mo = box_dir(imei) + "/mo", ground_mt = box_dir(imei) + "/mt";
    const std::vector<std::string> dirs = {spool, box_dir(imei), ground_mo, ground_mt, "/tmp/groundlock"};
    for (const std::string &dir : dirs)
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    auto sim = start_sim();
    auto ground = start_ground();
    auto modem = start_modem();
    auto box_ferry = start_ferry("box", "198.18.2.1", box_mo, box_mt, "/tmp/box/lock");
    auto ground_ferry = start_ferry("ground", "198.18.2.2", ground_mt, ground_mo, "/tmp/groundlock");
    Process echo("/usr/sbin/ip", {"netns", "exec", "ground", program_path("sim-peer"), "udp-echo", "7"});
    ASSERT_TRUE(eventually([&] {
        return run_command({"ip", "netns", "exec", "ground", "grep", "-qi", ":0007 ", "/proc/net/udp"}).status == 0;
    }));

    RunResult ask = run_command(
        {"ip", "netns", "exec", "box", program_path("sim-peer"), "udp-ask", "198.18.2.2", "7", "hello ground", "20000"},
        {}, Duration{25000});
    EXPECT_EQ(ask.status, 0) << ask.out << ask.err << "\nsbdground:\n"
                             << ground->err() << "\nsbdmodem:\n"
                             << modem->err() << "\nsim:\n"
                             << sim->err();
    EXPECT_NE(ask.out.find("hello ground"), std::string::npos) << ask.out;
    // And an ICMP echo, where ping is installed.
    if (access("/usr/bin/ping", X_OK) == 0) {
        RunResult ping = run_command({"ip", "netns", "exec", "box", "ping", "-c", "1", "-W", "20", "198.18.2.2"}, {},
                                     Duration{25000});
        EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
    } else if (getenv("CI")) {
        ADD_FAILURE() << "ping (iputils-ping) is not installed";
    }
    // The MO messages are on record beside the ground's spool.
    EXPECT_TRUE(file_exists(box_dir(imei) + "/mo.jsonl"));
    EXPECT_TRUE(ground->wait_for(Stream::err, "queued by the gateway")) << ground->err();
}

TEST_F(GroundTunnel, TheGatewayPushesUntilConfirmedAndAnswersEachMtMessage) {
    auto sim = start_sim();
    auto modem = start_modem();
    // The ground server is down: the gateway keeps the MO message and tries again.
    write_file("/tmp/box/staged", "while the ground is down");
    ASSERT_EQ(rename("/tmp/box/staged", (box_mo + "/0000000001.sbd").c_str()), 0);
    ASSERT_TRUE(sim->wait_for(Stream::err, "gateway: push: Connection refused; again in 1 s")) << sim->err();
    auto ground = start_ground();
    ASSERT_TRUE(eventually([&] { return published(box_dir(imei) + "/mo").size() == 1; })) << ground->err();
    EXPECT_EQ(read_file(box_dir(imei) + "/mo/0000000001.sbd"), "while the ground is down");

    // MT for the box is queued; MT for a box the network does not know is refused for good.
    put_mt(imei, "0000000001.sbd", "down to the box");
    put_mt("100000000000009", "0000000001.sbd", "nobody");
    EXPECT_TRUE(eventually([&] { return published(box_mt).size() == 1; })) << modem->err();
    EXPECT_EQ(read_file(box_mt + "/" + published(box_mt)[0]), "down to the box");
    EXPECT_TRUE(ground->wait_for(Stream::err, "IMEI 100000000000009: 0000000001.sbd refused for good (-2, unknown IMEI)"))
        << ground->err();
    EXPECT_TRUE(file_exists(box_dir("100000000000009") + "/mt-rejected/0000000001.sbd"));
}

}  // namespace
