// SPDX-License-Identifier: Apache-2.0
// The bridge when its calls fail over and over: out of descriptors for new
// clients, or a receive error that stays. It must neither spin nor flood its
// log, and must serve again once the cause is gone.
#include "bridge_fixture.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <set>
#include <thread>
#include <vector>
#include <sys/resource.h>

using namespace testkit;
using namespace bridge;

namespace {

class Exhaustion : public Bridge {};

// The lowest descriptor number the process has free when it holds only what
// it keeps: the least of many looks over 100 ms, since each MT pass holds a
// descriptor for a moment while it lists the inbox.
int lowest_free_fd(pid_t pid) {
    int lowest = INT_MAX;
    for (int look = 0; look < 50; look++) {
        std::set<int> open;
        for (const auto &name : list_dir("/proc/" + std::to_string(pid) + "/fd"))
            open.insert(std::stoi(name));
        int fd = 0;
        while (open.count(fd))
            fd++;
        lowest = std::min(lowest, fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return lowest;
}

TEST_F(Exhaustion, OutOfDescriptorsTheListenerWaitsWithoutSpinningAndServesAgain) {
    auto p = start_bridge();
    auto first = TcpConnection::connect("127.0.0.1", tcp_port);
    ASSERT_TRUE(wait_clients_started(*p, 1));

    // Not one descriptor more: new clients wait in the backlog while accept
    // fails with EMFILE. (The system log's socket may be closed and opened
    // again meanwhile, which can let one of them in and leave it without its
    // pipe: the bridge then closes it. The others still meet EMFILE.)
    rlimit saved;
    ASSERT_EQ(prlimit(p->pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit none_left = saved;
    none_left.rlim_cur = static_cast<rlim_t>(lowest_free_fd(p->pid()));
    ASSERT_EQ(prlimit(p->pid(), RLIMIT_NOFILE, &none_left, nullptr), 0);
    std::vector<std::unique_ptr<TcpConnection>> waiting;
    for (int i = 0; i < 3; i++)
        waiting.push_back(TcpConnection::connect("127.0.0.1", tcp_port));
    ASSERT_TRUE(p->wait_for(Stream::err, "accept failed: Too many open files")) << p->err();
    Duration used = cpu_time_during(p->pid(), Duration(2000));
    EXPECT_LT(used, Duration(200)) << "of 2000 ms";
    EXPECT_EQ(count_in_err(*p, "accept failed"), 1u) << "once per episode";

    // Descriptors come back: the waiting clients are taken, and a new one
    // is served both ways.
    ASSERT_EQ(prlimit(p->pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
    EXPECT_TRUE(p->wait_for(Stream::err, "accepting again after ")) << p->err();
    auto fresh = TcpConnection::connect("127.0.0.1", tcp_port);
    ASSERT_TRUE(wait_clients_started(*p, 3)) << p->err();
    fresh->send("fresh");
    ASSERT_EQ(wait_outbox(1).size(), 1u);
    EXPECT_EQ(read_file(outbox + "/0000000000.sbd"), "fresh");
    put_mt("0000000001.sbd", "to all");
    EXPECT_EQ(first->receive(6), "to all");
    EXPECT_EQ(fresh->receive(6), "to all");
}

TEST_F(Exhaustion, AReceiveErrorThatStaysIsReportedOnceAndTriedAtASlowerPace) {
    const std::string flag = "/tmp/recv.fails";
    write_file(flag, "");
    auto p = start("burstgate", {}, {.env = failing_recv_env(flag)});
    ASSERT_TRUE(wait_udp_bound(mo_port));
    UdpSocket sender;
    sender.send_to("127.0.0.1", mo_port, "waiting");  // keeps the socket readable
    ASSERT_TRUE(p->wait_for(Stream::err, "recvfrom: Cannot allocate memory")) << p->err();
    Duration used = cpu_time_during(p->pid(), Duration(2000));
    EXPECT_LT(used, Duration(200)) << "of 2000 ms";
    EXPECT_EQ(count_in_err(*p, "recvfrom"), 1u);

    // Once the error is gone the waiting datagram becomes a file.
    unlink(flag.c_str());
    ASSERT_EQ(wait_outbox(1).size(), 1u);
    EXPECT_EQ(read_file(outbox + "/0000000000.sbd"), "waiting");
    EXPECT_TRUE(p->wait_for(Stream::err, "receiving again"));
}

}  // namespace
