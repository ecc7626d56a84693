// SPDX-License-Identifier: Apache-2.0
// MT messages: inbox files go out as UDP broadcasts and to every TCP client.
#include "bridge_fixture.h"

#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>

using namespace testkit;
using namespace bridge;

namespace {

class MtPath : public Bridge {};

void age(const std::string &path, long seconds) {
    timeval now;
    gettimeofday(&now, nullptr);
    timeval times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST_F(MtPath, AFileStillBeingWrittenIsLeftToItsWriter) {
    auto peer = peer_on_the_wire();
    ASSERT_TRUE(peer);
    // The modem side has created the temporary file and not yet written it.
    write_file(inbox + "/0000000001.sbd.tmp", "");
    auto p = start_bridge();
    put_mt("0000000002.sbd", "whole");
    auto got = peer->receive();
    ASSERT_TRUE(got) << p->err();
    EXPECT_EQ(got->data, "whole");
    ASSERT_TRUE(eventually([] { return list_dir(inbox) == std::vector<std::string>{"0000000001.sbd.tmp"}; }));

    // Written and renamed into place, it goes out whole.
    write_file(inbox + "/0000000001.sbd.tmp", "late but whole");
    ASSERT_EQ(rename((inbox + "/0000000001.sbd.tmp").c_str(), (inbox + "/0000000001.sbd").c_str()), 0);
    got = peer->receive();
    ASSERT_TRUE(got) << p->err();
    EXPECT_EQ(got->data, "late but whole");
    EXPECT_FALSE(peer->receive(Duration{200}));
}

TEST_F(MtPath, AnInterfaceThatComesUpAfterTheBridgeIsBroadcastOnUntilItGoes) {
    auto p = start_bridge();  // with `lo` alone, which does not broadcast
    auto peer = peer_on_the_wire();
    ASSERT_TRUE(peer);
    put_mt("0000000001.sbd", "later link");
    auto got = peer->receive();
    ASSERT_TRUE(got) << p->err();
    EXPECT_EQ(got->data, "later link");

    RunResult gone = run_command({"ip", "link", "del", "bc0"});
    ASSERT_EQ(gone.status, 0) << gone.err;
    put_mt("0000000002.sbd", "link gone");
    EXPECT_TRUE(eventually([] { return list_dir(inbox).empty(); }));
    EXPECT_TRUE(p->running());
    EXPECT_EQ(count_in_err(*p, "sendto failed"), 0u) << p->err();
}

TEST_F(MtPath, FilesAreBroadcastCopiedToClientsAndDeleted) {
    auto peer = peer_on_the_wire();
    ASSERT_TRUE(peer);
    auto p = start_bridge({"-L", "7"});
    auto first = TcpConnection::connect("127.0.0.1", tcp_port);
    auto second = TcpConnection::connect("127.0.0.1", tcp_port);
    ASSERT_TRUE(wait_clients_started(*p, 2));

    const std::string three_hundred = pattern(300, 'm');
    const std::string nine_thousand = pattern(9000, 'n');
    ASSERT_EQ(mkdir((inbox + "/0000000000.dir").c_str(), 0755), 0);
    put_mt("0000000001.sbd", three_hundred);
    put_mt("0000000002.sbd", "");
    put_mt("0000000003.sbd", nine_thousand);

    // On the wire: each message once, in name order; the 9000-byte file is
    // cut to 8192 bytes; the empty one is an empty datagram.
    const std::string expected[] = {three_hundred, "", nine_thousand.substr(0, 8192)};
    for (const auto &message : expected) {
        auto got = peer->receive();
        ASSERT_TRUE(got) << p->err();
        EXPECT_EQ(got->data, message);
        EXPECT_EQ(got->from_addr, "198.18.5.1");
    }
    // Each client gets the raw bytes one after the other.
    std::string stream = three_hundred + nine_thousand.substr(0, 8192);
    EXPECT_EQ(first->receive(stream.size()), stream);
    EXPECT_EQ(second->receive(stream.size()), stream);

    EXPECT_TRUE(eventually([] { return list_dir(inbox) == std::vector<std::string>{"0000000000.dir"}; }));
    // No lock of a delivered file stays behind (the subdirectory's own lock
    // comes and goes with every pass).
    EXPECT_TRUE(eventually([] {
        auto locks = list_dir(lock_dir);
        return std::none_of(locks.begin(), locks.end(), [](const std::string &l) { return l.ends_with(".sbd.lck"); });
    }));
    // The subdirectory stays and is reported.
    EXPECT_TRUE(p->wait_for(Stream::err, "process_mt_sbd: read failed on /tmp/sbd/inbox/0000000000.dir: Is a directory\n"));
    EXPECT_TRUE(p->wait_for(Stream::err, "process_mt_sbd: bc0 - 198.18.5.1/255.255.255.0/198.18.5.255 \n\n"));
    EXPECT_TRUE(p->wait_for(Stream::err, "tcp_client: tcp_client: recv mt sbd 300 bytes\n\n"));
}

TEST_F(MtPath, ReaderLocksOfOthersAreRespectedUntilStale) {
    auto p = start_bridge({"-L", "7"});
    auto client = TcpConnection::connect("127.0.0.1", tcp_port);
    ASSERT_TRUE(wait_clients_started(*p, 1));
    const std::string lock = lock_dir + "/in.0000000001.sbd.lck";
    write_file(lock, "4242\n");
    age(lock, 10);
    put_mt("0000000001.sbd", "held");
    put_mt("0000000002.sbd", "free");

    // The free file goes; the held one stays with its lock untouched.
    EXPECT_EQ(client->receive(4), "free");
    EXPECT_EQ(list_dir(inbox), std::vector<std::string>{"0000000001.sbd"});
    EXPECT_EQ(read_file(lock), "4242\n");
    EXPECT_TRUE(p->wait_for(Stream::err, "process_mt_sbd: lock_file returned EEXIST\n"));

    // A lock older than 600 seconds is removed; a later pass takes the file.
    age(lock, 601);
    EXPECT_EQ(client->receive(4), "held");
    EXPECT_TRUE(list_dir(inbox).empty());
    EXPECT_TRUE(eventually([&] { return !file_exists(lock); }));
}

TEST_F(MtPath, AnIdleBridgeMakesNoPassUntilAFileArrives) {
    // A subdirectory in the inbox is reported by every pass: its records
    // show when passes run.
    ASSERT_EQ(mkdir((inbox + "/0000000000.dir").c_str(), 0755), 0);
    const std::string pass_record = "process_mt_sbd: read failed on /tmp/sbd/inbox/0000000000.dir: Is a directory\n";
    auto p = start_bridge();
    ASSERT_TRUE(p->wait_for(Stream::err, pass_record));  // the pass at start
    // MO datagrams over three seconds (two passes of the old rhythm) bring
    // no pass.
    UdpSocket sender;
    for (int i = 0; i < 60; i++) {
        sender.send_to("127.0.0.1", mo_port, "mo " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // pacing, not waiting
    }
    EXPECT_TRUE(eventually([] { return published().size() == 60; }));
    EXPECT_EQ(count_in_err(*p, pass_record), 1u);
    // A file does.
    put_mt("0000000001.sbd", "one");
    EXPECT_TRUE(eventually([&] { return count_in_err(*p, pass_record) == 2; }));
}

TEST_F(MtPath, FilesArriveWithoutAPassDueAndAfterTheInboxWasReplaced) {
    auto p = start_bridge();
    auto client = TcpConnection::connect("127.0.0.1", tcp_port);
    ASSERT_TRUE(wait_clients_started(*p, 1));
    put_mt("0000000001.sbd", "one");
    EXPECT_EQ(client->receive(3), "one");

    // The watched inbox removed and made again: its files are still found.
    ASSERT_EQ(rmdir(inbox.c_str()), 0);
    ASSERT_EQ(mkdir(inbox.c_str(), 0755), 0);
    put_mt("0000000002.sbd", "two");
    EXPECT_EQ(client->receive(3), "two");

    // Replaced by a directory already holding files, then fed as usual.
    const std::string staged_inbox = spool + "/inbox.new";
    ASSERT_EQ(mkdir(staged_inbox.c_str(), 0755), 0);
    write_file(staged_inbox + "/0000000003.sbd", "three");
    ASSERT_EQ(rename(staged_inbox.c_str(), inbox.c_str()), 0);
    EXPECT_EQ(client->receive(5), "three");
    put_mt("0000000004.sbd", "four");
    EXPECT_EQ(client->receive(4), "four");
    EXPECT_TRUE(eventually([] { return list_dir(inbox).empty(); }));
}

TEST_F(MtPath, ALockThatCannotBeMadeEndsTheBridge) {
    write_file(lock_dir, "not a directory");
    auto p = start_bridge();
    put_mt("0000000001.sbd", "kept");
    EXPECT_EQ(p->wait_exit(), 1);
    EXPECT_TRUE(p->wait_for(Stream::err,
                            "process_mt_sbd: Failure attempting to create lock for /tmp/sbd/inbox/0000000001.sbd: "
                            "Not a directory\n"))
        << p->err();
    EXPECT_EQ(list_dir(inbox), std::vector<std::string>{"0000000001.sbd"});
}

TEST_F(MtPath, AtMostAHundredClientsAndTheTableStaysPacked) {
    auto p = start_bridge();
    auto clients = connect_clients(*p, 100);

    // The 101st is accepted and closed at once.
    auto refused = TcpConnection::connect("127.0.0.1", tcp_port);
    EXPECT_TRUE(refused->wait_closed());

    // The first one leaves; its place goes to a newcomer.
    clients.front().reset();
    ASSERT_TRUE(p->wait_for(Stream::err, "tcp_client: tcp_client: stopping"));
    clients.front() = TcpConnection::connect("127.0.0.1", tcp_port);
    ASSERT_TRUE(wait_clients_started(*p, 101));

    put_mt("0000000001.sbd", "to all");
    for (auto &client : clients)
        EXPECT_EQ(client->receive(6), "to all");
    clients.front()->send("from the newcomer");
    EXPECT_EQ(wait_outbox(1), std::vector<std::string>{"0000000000.sbd"});
}

// A client socket with a small receive buffer that is never read.
std::unique_ptr<TcpConnection> connect_without_reading() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr = loopback(tcp_port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    return std::make_unique<TcpConnection>(fd);
}

TEST_F(MtPath, AClientThatNeverReadsHoldsNobodyUp) {
    // Small socket buffers in this test's own network namespace, so that the
    // pipe of a client that never reads fills after a few messages.
    write_file("/proc/sys/net/ipv4/tcp_wmem", "4096 16384 65536");
    write_file("/proc/sys/net/ipv4/tcp_rmem", "4096 16384 65536");
    add_broadcast_interface("bc0", "198.18.5.1/24");
    auto p = start_bridge();
    auto reader = TcpConnection::connect("127.0.0.1", tcp_port);
    auto sleeper = connect_without_reading();
    ASSERT_TRUE(wait_clients_started(*p, 2));

    // Far more than the sleeper's pipe and socket buffers hold.
    const size_t files = 40;
    std::string stream;
    for (size_t i = 0; i < files; i++) {
        std::string message = pattern(8192, static_cast<char>(i));
        stream += message;
        char name[32];
        snprintf(name, sizeof name, "%010zu.sbd", i);
        put_mt(name, message);
    }
    std::string received;
    std::thread reading([&] { received = reader->receive(stream.size()); });
    EXPECT_TRUE(eventually([] { return list_dir(inbox).empty(); })) << list_dir(inbox).size();
    reading.join();
    EXPECT_TRUE(received == stream) << received.size() << " of " << stream.size() << " bytes";
    EXPECT_TRUE(p->wait_for(Stream::err, "does not keep up, closing its connection"));
    EXPECT_TRUE(sleeper->wait_closed());
    EXPECT_TRUE(p->wait_for(Stream::err, "tcp_client: tcp_client: stopping"));

    // Later messages still reach the reader and the broadcast.
    UdpSocket listener({.port = mt_port});
    put_mt("later.sbd", "later");
    EXPECT_EQ(reader->receive(5), "later");
    auto got = listener.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "later");
}

}  // namespace
