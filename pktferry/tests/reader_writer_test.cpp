// SPDX-License-Identifier: Apache-2.0
// pktferry's two workers on a real TUN interface: packets routed into the
// interface become spool files, spool files become packets on it.
#include "tunnel_support.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

using namespace testkit;
using ferry::udp_packet;

namespace {

constexpr char local_addr[] = "198.18.0.1";  // the interface's own address
constexpr char peer_addr[] = "198.18.0.2";   // routed into the interface

// Sends one IPv4 packet exactly as given (the kernel keeps a correct
// header as it is).
void send_raw(const std::string &packet, const std::string &dst) {
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, dst.c_str(), &to.sin_addr);
    EXPECT_EQ(sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
    close(fd);
}

// Sees every packet that arrives on one interface, as the kernel got it.
class PacketTap {
  public:
    explicit PacketTap(const std::string &ifname) : fd_(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL))) {
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~PacketTap() { close(fd_); }
    PacketTap(const PacketTap &) = delete;
    PacketTap &operator=(const PacketTap &) = delete;

    std::string receive() {
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
    }

  private:
    int fd_;
};

}  // namespace

class PktferryTunnel : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ferry::disable_ipv6();
        mkdir("/tmp/staging", 0755);
    }
    ferry::Ferry start_ferry() { return ferry::start_ferry("/tmp/f", "ferry0", local_addr, peer_addr); }
    std::string client_file(const std::string &name) { return "/tmp/f/client/" + name; }
    // A packet for a UDP socket on the interface's own address.
    std::string inbound(const std::string &payload, size_t total_size = 0) {
        return udp_packet(peer_addr, 5000, local_addr, 7100, payload, total_size);
    }
};

TEST_F(PktferryTunnel, PacketsFromTheInterfaceBecomeTheNextNumberedFiles) {
    // A temporary file that a crash left two hours ago goes at start.
    mkdir("/tmp/f", 0755);
    mkdir("/tmp/f/server", 0755);
    write_file("/tmp/f/server/0000000007.sbd.tmp", "cut short");
    timeval two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimes("/tmp/f/server/0000000007.sbd.tmp", two_hours_ago), 0);
    auto ferry = start_ferry();
    write_file(ferry.server() + "/0000000041.sbd", "older message");

    UdpSocket sender;
    sender.send_to(peer_addr, 9000, "hello over sbd");
    const std::string first = ferry.server() + "/0000000042.sbd";
    ASSERT_TRUE(eventually([&] { return file_exists(first); })) << ferry.process->err();
    std::string stored = read_file(first);
    ASSERT_EQ(stored.size(), 20u + 8u + 14u);
    EXPECT_EQ(stored[0], 0x45);
    EXPECT_EQ(stored[9], IPPROTO_UDP);
    EXPECT_EQ(to_hex(stored.substr(12, 8)), "c6 12 00 01 c6 12 00 02");  // source, destination
    EXPECT_EQ(to_hex(stored.substr(22, 2)), "23 28");                    // port 9000
    EXPECT_EQ(stored.substr(28), "hello over sbd");

    // A full-sized packet is stored byte for byte.
    std::string large = udp_packet(local_addr, 5000, peer_addr, 9001, "large", 1500);
    send_raw(large, peer_addr);
    const std::string second = ferry.server() + "/0000000043.sbd";
    ASSERT_TRUE(eventually([&] { return file_exists(second); })) << ferry.process->err();
    EXPECT_EQ(read_file(second), large);
    EXPECT_EQ(list_dir(ferry.server()),
              (std::vector<std::string>{"0000000041.sbd", "0000000042.sbd", "0000000043.sbd"}));

    ASSERT_TRUE(ferry.process->wait_for(Stream::err, "tun_reader: 0000000043.sbd: Read 1500 bytes from the tun interface\n"));
    auto record = wait_for_syslog("0000000042.sbd: Read 42 bytes from the tun interface");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->severity, LOG_DEBUG);
    EXPECT_EQ(ferry.process->out(), "");
}

TEST_F(PktferryTunnel, NumberedFilesGoOutOldestFirstAndOtherNamesStay) {
    auto ferry = start_ferry();
    UdpSocket receiver({.addr = local_addr, .port = 7100});
    write_file("/tmp/staging/0000000005.sbd", inbound("five"));
    write_file("/tmp/staging/0000000004.sbd", inbound("four"));
    write_file("/tmp/staging/.notes", inbound("hidden name"));  // sorts before the numbers
    write_file("/tmp/staging/readme", inbound("readme"));
    write_file("/tmp/staging/0000000003.sbd.tmp", inbound("still being written"));
    ferry::publish_dir("/tmp/staging", ferry.client());

    for (const char *expected : {"four", "five"}) {
        auto got = receiver.receive();
        ASSERT_TRUE(got) << ferry.process->err();
        EXPECT_EQ(got->data, expected);
        EXPECT_EQ(got->from_addr, peer_addr);
    }
    ASSERT_TRUE(eventually([&] { return list_dir(ferry.client()).size() == 3; }));
    // Later passes still find only these three and take a newer file past them.
    write_file(client_file("0000000006.sbd"), inbound("six"));
    auto got = receiver.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "six");
    ASSERT_TRUE(eventually([&] { return !file_exists(client_file("0000000006.sbd")); }));
    EXPECT_EQ(list_dir(ferry.client()), (std::vector<std::string>{".notes", "0000000003.sbd.tmp", "readme"}));
    ASSERT_TRUE(ferry.process->wait_lines(Stream::out, 3));
    EXPECT_EQ(ferry.process->out(),
              "New file /tmp/f/client/0000000004.sbd\n"
              "New file /tmp/f/client/0000000005.sbd\n"
              "New file /tmp/f/client/0000000006.sbd\n");
    EXPECT_TRUE(ferry.process->wait_for(Stream::err, "tun_writer: 0000000004.sbd: Wrote 32 bytes to the tun interface\n"));
}

TEST_F(PktferryTunnel, AProducerLockHoldsItsFileBackUntilRemoved) {
    auto ferry = start_ferry();
    UdpSocket receiver({.addr = local_addr, .port = 7100});
    const std::string lock = ferry.locks() + "/0000000004.sbd.lck";
    write_file(lock, "");
    write_file(client_file("0000000004.sbd"), inbound("four"));

    ASSERT_TRUE(ferry.process->wait_for(Stream::out, "New file /tmp/f/client/0000000004.sbd\n"));
    EXPECT_FALSE(receiver.receive(Duration{1500}));  // over one look at the lock
    EXPECT_TRUE(file_exists(client_file("0000000004.sbd")));

    unlink(lock.c_str());
    auto got = receiver.receive(Duration{3000});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "four");
    EXPECT_TRUE(eventually([&] { return !file_exists(client_file("0000000004.sbd")); }));
    EXPECT_EQ(ferry.process->out(), "New file /tmp/f/client/0000000004.sbd\n");
}

TEST_F(PktferryTunnel, AFileOverTheLimitGoesOutAsOneWriteOfTheFirst2000Bytes) {
    auto ferry = start_ferry();
    PacketTap tap("ferry0");
    std::string packet = inbound("too long", 3000);
    write_file(client_file("0000000001.sbd"), packet);

    std::string seen = tap.receive();
    EXPECT_EQ(seen, packet.substr(0, 2000));
    EXPECT_TRUE(ferry.process->wait_for(Stream::err, "tun_writer: 0000000001.sbd: Wrote 2000 bytes to the tun interface\n"));
    EXPECT_TRUE(eventually([&] { return !file_exists(client_file("0000000001.sbd")); }));
}

TEST_F(PktferryTunnel, FilesThatCannotBeSentAreDeletedAndHoldNothingBack) {
    auto ferry = start_ferry();
    UdpSocket receiver({.addr = local_addr, .port = 7100});
    write_file("/tmp/staging/0000000001.sbd", "");                       // empty
    ASSERT_EQ(symlink("/tmp/gone", "/tmp/staging/0000000002.sbd"), 0);  // cannot be opened
    write_file("/tmp/staging/0000000003.sbd", "\x10 IP");  // no IP version: refused by the interface
    write_file("/tmp/staging/0000000004.sbd", inbound("four"));
    ferry::publish_dir("/tmp/staging", ferry.client());

    auto got = receiver.receive();
    ASSERT_TRUE(got) << ferry.process->out() << ferry.process->err();
    EXPECT_EQ(got->data, "four");
    ASSERT_TRUE(eventually([&] { return list_dir(ferry.client()).empty(); }));
    ASSERT_TRUE(ferry.process->wait_lines(Stream::out, 6));
    ASSERT_TRUE(ferry.process->wait_for(Stream::err, "tun_writer: 0000000004.sbd: Wrote 32 bytes"));
    EXPECT_EQ(ferry.process->out(),
              "New file /tmp/f/client/0000000001.sbd\n"
              "File error /tmp/f/client/0000000001.sbd, deleting\n"
              "New file /tmp/f/client/0000000002.sbd\n"
              "File error /tmp/f/client/0000000002.sbd, deleting\n"
              "New file /tmp/f/client/0000000003.sbd\n"
              "New file /tmp/f/client/0000000004.sbd\n");
    std::string err = ferry.process->err();
    EXPECT_NE(err.find("sbdspool_readfile: open on file /tmp/f/client/0000000002.sbd failed with error No such file "
                       "or directory\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("cwrite: failed to write 4 bytes of data with error Invalid argument\n"), std::string::npos)
        << err;
    EXPECT_EQ(ferry::occurrences(err, "Wrote"), 1u) << err;
}

TEST_F(PktferryTunnel, MissingSpoolDirectoriesAreReportedAndSurvived) {
    auto ferry = start_ferry();
    ASSERT_EQ(rmdir(ferry.client().c_str()), 0);
    const std::string scan_record = "sbdspool_lastfile: scandir failed with error No such file or directory\n";
    EXPECT_TRUE(eventually([&] { return ferry::occurrences(ferry.process->err(), scan_record) >= 3; }));

    ASSERT_EQ(rmdir(ferry.server().c_str()), 0);
    UdpSocket sender;
    sender.send_to(peer_addr, 9000, "dropped");
    EXPECT_TRUE(ferry.process->wait_for(
        Stream::err, "sbdspool_nextfilename: scandir failed with error No such file or directory\n"));

    // Both directories back: both workers carry on.
    mkdir(ferry.server().c_str(), 0755);
    write_file("/tmp/staging/0000000001.sbd", inbound("back"));
    UdpSocket receiver({.addr = local_addr, .port = 7100});
    ferry::publish_dir("/tmp/staging", ferry.client());
    auto got = receiver.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "back");
    sender.send_to(peer_addr, 9000, "stored");
    EXPECT_TRUE(eventually([&] { return file_exists(ferry.server() + "/0000000001.sbd"); }));
    EXPECT_TRUE(ferry.process->running());
    // The line was written before the packet went out, but the test's reader
    // of the output pipe may not have taken it in yet.
    EXPECT_TRUE(ferry.process->wait_for(Stream::out, "New file"));
    EXPECT_EQ(ferry.process->out(), "New file /tmp/f/client/0000000001.sbd\n");
}

// The interface deleted under the running tunnel: every read fails at once
// from then on. The failure is recorded once and tried again at a slowing
// pace, not in a loop that takes a whole core.
TEST_F(PktferryTunnel, ADeletedInterfaceIsReportedOnceWithoutSpinning) {
    auto ferry = start_ferry();
    ferry::must_run({"ip", "link", "del", "ferry0"});
    ASSERT_TRUE(ferry.process->wait_for(Stream::err, "failed to read data with error")) << ferry.process->err();
    Duration used = cpu_time_during(ferry.process->pid(), Duration(2000));
    EXPECT_LT(used, Duration(200)) << "of 2000 ms";
    EXPECT_EQ(ferry::occurrences(ferry.process->err(), "failed to read data"), 1u);
}

// A file sent but not deletable (its directory became read-only) stays
// where it is: it is sent again at most once a second, with one record.
TEST_F(PktferryTunnel, AFileThatCannotBeDeletedIsNotSentAgainAtOnce) {
    for (const char *dir : {"/tmp/f", "/tmp/f/client", "/tmp/writable"})
        mkdir(dir, 0755);
    // The test writes through a second, writable view of the directory.
    ASSERT_EQ(mount("/tmp/f/client", "/tmp/writable", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount("/tmp/f/client", "/tmp/f/client", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/tmp/f/client", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    auto ferry = start_ferry();
    UdpSocket receiver({.addr = local_addr, .port = 7100});
    write_file("/tmp/writable/0000000001.sbd.tmp", inbound("once"));
    ASSERT_EQ(rename("/tmp/writable/0000000001.sbd.tmp", "/tmp/writable/0000000001.sbd"), 0);
    auto got = receiver.receive();
    ASSERT_TRUE(got) << ferry.process->err();
    EXPECT_EQ(got->data, "once");

    Duration used = cpu_time_during(ferry.process->pid(), Duration(2000));
    EXPECT_LT(used, Duration(200)) << "of 2000 ms";
    int again = 0;
    while (receiver.receive(Duration(0)))
        again++;
    EXPECT_LE(again, 3) << "in about two seconds";
    EXPECT_EQ(ferry::occurrences(ferry.process->err(), "Read-only file system"), 1u) << ferry.process->err();
    EXPECT_TRUE(file_exists(client_file("0000000001.sbd")));
}
