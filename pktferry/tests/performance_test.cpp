// SPDX-License-Identifier: Apache-2.0
// Throughput of the reader and latency of the whole tunnel, measured on real
// interfaces and printed for the record.
#include "tunnel_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

using namespace testkit;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(const timespec &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

double stored_at(const std::string &dir, int number) {
    char path[512];
    snprintf(path, sizeof path, "%s/%010d.sbd", dir.c_str(), number);
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0) << path;
    return seconds(st.st_mtim);
}

}  // namespace

class PktferryPerformance : public SandboxTest {};

TEST_F(PktferryPerformance, PacketsPerSecondFromTheInterfaceIntoSpoolFiles) {
    constexpr int packets = 1000;
    ferry::disable_ipv6();
    auto ferry = ferry::start_ferry("/tmp/f", "ferry0", "198.18.0.1", "198.18.0.2", "", "5");
    // Room in the interface queue for the whole burst: nothing is dropped
    // before the reader gets to it.
    ferry::must_run({"ip", "link", "set", "ferry0", "txqueuelen", "4000"});

    UdpSocket sender;
    const std::string payload(100, 'p');
    for (int i = 0; i < packets; i++)
        sender.send_to("198.18.0.2", 9000, payload);
    char last[64];
    snprintf(last, sizeof last, "/%010d.sbd", packets);
    ASSERT_TRUE(eventually([&] { return file_exists(ferry.server() + last); }, Duration{120000}));
    ASSERT_EQ(list_dir(ferry.server()).size(), static_cast<size_t>(packets));

    // File times show the rate as the directory fills: every packet's name
    // comes from a scan of all files already there.
    const std::string dir = ferry.server();
    double first_hundred = 99 / (stored_at(dir, 100) - stored_at(dir, 1));
    double last_hundred = 99 / (stored_at(dir, packets) - stored_at(dir, packets - 99));
    double overall = (packets - 1) / (stored_at(dir, packets) - stored_at(dir, 1));
    printf("reader: %d packets of 128 bytes stored at %.0f packets/s (%.0f/s into an empty directory, %.0f/s "
           "past %d files)\n",
           packets, overall, first_hundred, last_hundred, packets - 100);
    RecordProperty("packets_per_second", static_cast<int>(overall));
}

TEST_F(PktferryPerformance, OneWayLatencyThroughTheTunnel) {
    constexpr int rounds = 20;
    auto link = ferry::start_link();
    std::unique_ptr<UdpSocket> client, server;
    ferry::in_netns("west", [&] { client = std::make_unique<UdpSocket>(); });
    ferry::in_netns("east", [&] {
        server = std::make_unique<UdpSocket>(UdpSocket::Options{.addr = ferry::east_addr, .port = 7000});
    });
    ASSERT_TRUE(client && server);

    std::vector<double> latencies_ms;
    for (int i = 0; i < rounds; i++) {
        // Spread over the copier's 5 ms polling cycle, so that every point of
        // it is sampled.
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 37 % 100));
        std::string payload = "probe " + std::to_string(i);
        auto sent = Clock::now();
        client->send_to(ferry::east_addr, 7000, payload);
        auto got = server->receive();
        ASSERT_TRUE(got) << i;
        ASSERT_EQ(got->data, payload);
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    printf("one-way latency over %d packets: min %.1f ms, median %.1f ms, max %.1f ms (copier polls every 5 ms)\n",
           rounds, latencies_ms.front(), latencies_ms[rounds / 2], latencies_ms.back());
    RecordProperty("median_latency_us", static_cast<int>(latencies_ms[rounds / 2] * 1000));
    // The writer wakes when a file arrives; only the copier polls. A writer
    // that went back to looking on a slow timer would show here.
    EXPECT_LT(latencies_ms[rounds / 2], 400.0);
}
