// SPDX-License-Identifier: Apache-2.0
// pktferry under load: bursts on the interface and spool files that arrive
// faster than the writer sends them; nothing is lost or reordered.
#include "tunnel_support.h"

#include <cstdio>
#include <sys/stat.h>
#include <thread>

using namespace testkit;

namespace {

constexpr char local_addr[] = "198.18.0.1";
constexpr char peer_addr[] = "198.18.0.2";

std::string payload(int i) {
    char text[32];
    snprintf(text, sizeof text, "load packet %04d", i);
    return text;
}

std::string spool_name(int number) {
    char name[32];
    snprintf(name, sizeof name, "%010d.sbd", number);
    return name;
}

}  // namespace

class PktferryLoad : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ferry::disable_ipv6();
        ferry = ferry::start_ferry("/tmp/f", "ferry0", local_addr, peer_addr, "", "5");
        // Room in the interface queue for a whole burst.
        ferry::must_run({"ip", "link", "set", "ferry0", "txqueuelen", "4000"});
    }
    ferry::Ferry ferry;
};

TEST_F(PktferryLoad, ABurstOfPacketsBecomesAsManyFilesInOrder) {
    constexpr int packets = 500;
    UdpSocket sender;
    for (int i = 0; i < packets; i++)
        sender.send_to(peer_addr, 9000, payload(i));
    ASSERT_TRUE(eventually([&] { return file_exists(ferry.server() + "/" + spool_name(packets)); }, Duration{60000}))
        << list_dir(ferry.server()).size() << " files\n" << ferry.process->err();
    std::vector<std::string> files = list_dir(ferry.server());
    ASSERT_EQ(files.size(), static_cast<size_t>(packets));
    for (int i = 0; i < packets; i++) {
        ASSERT_EQ(files[i], spool_name(i + 1));
        std::string stored = read_file(ferry.server() + "/" + files[i]);
        ASSERT_EQ(stored.substr(28), payload(i)) << files[i];  // behind the IPv4 and UDP headers
    }
    EXPECT_EQ(ferry.process->err().find("rror"), std::string::npos) << ferry.process->err();
}

TEST_F(PktferryLoad, FilesArrivingFasterThanTheyAreSentAllGoOutInOrder) {
    constexpr int files = 300;
    UdpSocket receiver({.addr = local_addr, .port = 7100});
    mkdir("/tmp/staging", 0755);
    // The modem side's way: each file is written under another name, then
    // renamed into the client directory.
    std::thread producer([&] {
        for (int i = 0; i < files; i++) {
            std::string name = spool_name(i + 1);
            write_file("/tmp/staging/" + name, ferry::udp_packet(peer_addr, 5000, local_addr, 7100, payload(i)));
            rename(("/tmp/staging/" + name).c_str(), (ferry.client() + "/" + name).c_str());
        }
    });
    int received = 0;
    for (; received < files; received++) {
        auto got = receiver.receive(Duration{10000});
        if (!got)
            break;
        EXPECT_EQ(got->data, payload(received));
    }
    producer.join();
    EXPECT_EQ(received, files) << ferry.process->err();
    EXPECT_TRUE(eventually([&] { return list_dir(ferry.client()).empty(); }));
}
