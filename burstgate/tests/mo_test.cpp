// SPDX-License-Identifier: Apache-2.0
// MO messages: UDP datagrams and TCP receives become outbox files.
#include "bridge_fixture.h"

#include <algorithm>
#include <ctime>
#include <sys/time.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testkit;
using namespace bridge;

namespace {

// Drives a running burstgate from outside: messages go in over loopback UDP and TCP, and the
// outbox files, often with the bridge's error output, are compared with what was sent. Both
// transports draw file numbers from one sequence, so a test that expects exact names sends a
// message and waits for its file before sending the next. The helpers below send from chosen
// loopback addresses, for the peer filter. A second fixture runs the bridge under strace and reads
// the order of its flushes and renames from the trace.
class MoPath : public Bridge {};

std::string outbox_file(const std::string &name) { return read_file(outbox + "/" + name); }

// A socket of `type` bound to the local address `from` (any 127.x.y.z is
// this host), for sending as a chosen peer.
int socket_from(int type, const char *from) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel pick a free one at bind, so only the source address is
    // fixed.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, from, &addr.sin_addr);
    // A failed bind is recorded but the descriptor is still returned; the caller owns it either
    // way.
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    return fd;
}

// Uses a new socket per datagram, so the source port can differ between calls while the peer
// address stays the same.
void send_from(const char *from, const std::string &data) {
    int fd = socket_from(SOCK_DGRAM, from);
    sockaddr_in to = loopback(mo_port);
    EXPECT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
    close(fd);
}

// A TCP connection from `from`.
std::unique_ptr<TcpConnection> connect_from(const char *from) {
    int fd = socket_from(SOCK_STREAM, from);
    sockaddr_in to = loopback(tcp_port);
    // The kernel completes the handshake before the bridge accepts, so this succeeds for a refused
    // peer too; refusal shows later as a closed connection.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    return std::make_unique<TcpConnection>(fd);
}

TEST_F(MoPath, DatagramsBecomeNumberedFilesCutAt8192Bytes) {
    auto p = start_bridge({"-L", "6"});
    UdpSocket sender;
    struct Case {
        std::string sent;
        std::string stored;
    };
    // 8192 bytes is the largest size kept whole; of 9000 the last 808 are lost. The binary case
    // passes its length, 3, because a plain C string would end at the leading NUL.
    const Case cases[] = {
        {"first", "first"},
        {pattern(8192, 'a'), pattern(8192, 'a')},
        {pattern(9000, 'b'), pattern(8192, 'b')},
        {std::string("\0\xff\n", 3), std::string("\0\xff\n", 3)},
    };
    // Counts the files expected so far. The third case waits for 3 files and expects the newest to
    // be 0000000002.sbd.
    size_t n = 0;
    for (const auto &c : cases) {
        sender.send_to("127.0.0.1", mo_port, c.sent);
        auto names = wait_outbox(++n);
        ASSERT_EQ(names.size(), n) << p->err();
        char name[32];
        snprintf(name, sizeof name, "%010zu.sbd", n - 1);
        // Ten-digit zero padding makes name order equal number order, so the last name is the
        // newest file.
        EXPECT_EQ(names.back(), name);
        EXPECT_EQ(outbox_file(name), c.stored) << name;
    }
    // An empty datagram makes no file and uses no number.
    sender.send_to("127.0.0.1", mo_port, "");
    // Sent after the empty datagram, this must land in number 4, right behind the four cases; a
    // number spent on the empty one would push it to 5.
    sender.send_to("127.0.0.1", mo_port, "after");
    auto names = wait_outbox(5);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(outbox_file("0000000004.sbd"), "after");

    EXPECT_TRUE(p->wait_for(Stream::err, "udp_server: udp_server: recv mo sbd 5 bytes\n\n"));
    EXPECT_TRUE(p->wait_for(Stream::err, "sbdwrite: sbdwrite to /tmp/sbd/outbox/0000000000.sbd 5 bytes\n\n"));
    EXPECT_TRUE(p->wait_for(Stream::err, "udp_server: udp_server: recv mo sbd 8192 bytes\n\n"));
    // The 8192-byte and the 9000-byte datagram both give this record, as it states the bytes kept,
    // not those sent.
    EXPECT_EQ(count_in_err(*p, "recv mo sbd 8192 bytes"), 2u) << p->err();
}

TEST_F(MoPath, EachTcpReceiveBecomesOneFile) {
    auto p = start_bridge({"-L", "7"});
    auto client = TcpConnection::connect("127.0.0.1", tcp_port);
    std::string hundred = pattern(100, 'c');
    client->send(hundred);
    // Waiting here before more is sent keeps these 100 bytes from sharing a receive with the next
    // message.
    ASSERT_EQ(wait_outbox(1), std::vector<std::string>{"0000000000.sbd"});
    EXPECT_EQ(outbox_file("0000000000.sbd"), hundred);
    EXPECT_TRUE(p->wait_for(Stream::err, "tcp_client: tcp_client: recv mo sbd 100 bytes\n\n")) << p->err();

    // No framing: 5000 bytes come out as receives of at most 4096 bytes.
    std::string big = pattern(5000, 'd');
    client->send(big);
    std::string joined;
    std::vector<std::string> names;
    // TCP may split the 5000 bytes anywhere, so the file count is not known ahead and the poll
    // goes by total bytes. Each try rebuilds the text from scratch, skipping file 0, which holds
    // the first message.
    ASSERT_TRUE(eventually([&] {
        names = published();
        joined.clear();
        for (size_t i = 1; i < names.size(); i++)
            joined += outbox_file(names[i]);
        return joined.size() >= big.size();
    }));
    // One file for the first message and at least two for the second, for instance 4096 and 904
    // bytes.
    EXPECT_GE(names.size(), 3u);
    EXPECT_EQ(joined, big);
    for (const auto &name : names)
        EXPECT_LE(outbox_file(name).size(), 4096u) << name;
}

TEST_F(MoPath, UdpAndTcpAtTheSameMomentGetDistinctNames) {
    auto p = start_bridge();
    auto client = TcpConnection::connect("127.0.0.1", tcp_port);
    UdpSocket sender;
    std::vector<std::string> sent;
    const size_t rounds = 25;
    for (size_t i = 0; i < rounds; i++) {
        std::string by_udp = "udp " + std::to_string(i);
        std::string by_tcp = "tcp " + std::to_string(i);
        // Sent back to back over both transports, so that the two receivers compete for the next
        // number.
        client->send(by_tcp);
        sender.send_to("127.0.0.1", mo_port, by_udp);
        sent.push_back(by_udp);
        sent.push_back(by_tcp);
        // Waiting per round keeps the TCP messages apart.
        ASSERT_EQ(wait_outbox(sent.size()).size(), sent.size()) << p->err();
    }
    std::vector<std::string> stored;
    for (const auto &name : published())
        stored.push_back(outbox_file(name));
    // Which transport gets the lower number varies by round, so only contents are compared; a
    // lost, doubled or merged message still makes the sorted lists differ.
    std::sort(sent.begin(), sent.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, sent);
}

TEST_F(MoPath, WaitingMessagesFromBeforeARestartKeepTheirNames) {
    // Sets up the numbers: 0 and 3 are taken by finished files, 1 is blocked by a fresh temporary
    // file, and 2 becomes free once its stale one is removed. So "new" gets 2 and "newer" passes
    // over 3 to 4.
    write_file(outbox + "/0000000000.sbd", "unsent");
    write_file(outbox + "/0000000001.sbd.tmp", "cut short");
    write_file(outbox + "/0000000003.sbd", "unsent too");
    // A temporary file left two hours ago by a write that never ended goes.
    write_file(outbox + "/0000000002.sbd.tmp", "cut short long ago");
    timeval two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimes((outbox + "/0000000002.sbd.tmp").c_str(), two_hours_ago), 0);
    auto p = start_bridge();
    UdpSocket sender;
    for (const char *message : {"new", "newer"})
        sender.send_to("127.0.0.1", mo_port, message);
    // Two files from before the start plus two new ones; the temporary file is not counted.
    ASSERT_EQ(wait_outbox(4).size(), 4u);
    EXPECT_EQ(list_dir(outbox), (std::vector<std::string>{"0000000000.sbd", "0000000001.sbd.tmp", "0000000002.sbd",
                                                          "0000000003.sbd", "0000000004.sbd"}));
    EXPECT_EQ(outbox_file("0000000000.sbd"), "unsent");
    EXPECT_EQ(outbox_file("0000000001.sbd.tmp"), "cut short");
    EXPECT_EQ(outbox_file("0000000002.sbd"), "new");
    EXPECT_EQ(outbox_file("0000000003.sbd"), "unsent too");
    EXPECT_EQ(outbox_file("0000000004.sbd"), "newer");
    EXPECT_TRUE(p->wait_for(Stream::err,
                            "sbdwrite: create file /tmp/sbd/outbox/0000000001.sbd.tmp failed: File exists\n"));
}

TEST_F(MoPath, ReceivingSwitchedOffLeavesThePortClosedAndMtGoing) {
    auto p = start_bridge({"-u"});
    EXPECT_FALSE(udp_port_bound(mo_port));
    UdpSocket sender;
    sender.send_to("127.0.0.1", mo_port, "ignored");
    // The MT passes go on: two files put at different times both go.
    put_mt("0000000001.sbd", "one");
    // The second file is put only once the first is gone, so one pass cannot take both.
    ASSERT_TRUE(eventually([] { return list_dir(inbox).empty(); }));
    put_mt("0000000002.sbd", "two");
    ASSERT_TRUE(eventually([] { return list_dir(inbox).empty(); }));
    EXPECT_TRUE(list_dir(outbox).empty());
}

TEST_F(MoPath, OnlyAllowedPeersSendAndEachRefusedPeerIsRecordedOnce) {
    auto p = start_bridge({"-A", "127.0.0.2", "-A", "127.0.1.0/24"});
    const std::string udp_refused = "peer_allowed: refused UDP peer 127.0.0.1: not an allowed peer\n";
    // The next record counts the refusals that went unrecorded meanwhile.
    const std::string tcp_refused =
        "peer_allowed: refused TCP peer 127.0.0.3: not an allowed peer (and 4 refusals unreported)\n";
    // The first refusal is recorded at once; the other four are held back and appear as the count
    // in the TCP record below.
    for (int i = 0; i < 5; i++)
        send_from("127.0.0.1", "refused");
    send_from("127.0.0.2", "single");
    send_from("127.0.1.9", "range");
    // The allowed datagrams were sent last, so once their files exist the five refused ones have
    // been handled and the count of 4 is settled.
    EXPECT_EQ(wait_outbox(2).size(), 2u);
    EXPECT_TRUE(p->wait_for(Stream::err, udp_refused));

    auto refused = connect_from("127.0.0.3");
    EXPECT_TRUE(refused->wait_closed());
    EXPECT_TRUE(p->wait_for(Stream::err, tcp_refused)) << p->err();
    auto allowed = connect_from("127.0.1.1");
    allowed->send("by tcp");
    auto names = wait_outbox(3);
    ASSERT_EQ(names.size(), 3u);
    std::vector<std::string> stored;
    for (const auto &name : names)
        stored.push_back(outbox_file(name));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"by tcp", "range", "single"}));
    EXPECT_EQ(count_in_err(*p, udp_refused), 1u);  // five datagrams, one record
    EXPECT_EQ(count_in_err(*p, tcp_refused), 1u);
}

}  // namespace

// The order of the flushes and renames that publish one message, as strace
// sees them: the file's data is on the disk before its name appears, and the
// name is on the disk after.
class DurableMo : public Bridge {
  protected:
    // What the thread that renamed `name` into place did to it and to the
    // outbox, in order: "fsync file", "rename", "fsync directory".
    static std::vector<std::string> publishing_calls(const std::string &trace, const std::string &name) {
        const std::string file = outbox + "/" + name;
        const auto lines = split_lines(trace);
        // The closing quote makes the match end at the final name, so the temporary name alone
        // does not count.
        auto renamed = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.find("rename") != std::string::npos && line.find("\"" + file + "\"") != std::string::npos;
        });
        // The rename may not be in the trace yet; the empty result lets the caller poll again.
        if (renamed == lines.end())
            return {};
        // With -f, strace starts each line with the thread's id. The added space keeps id 12 from
        // matching 123.
        const std::string thread = renamed->substr(0, renamed->find(' ')) + " ";
        std::vector<std::string> calls;
        for (const auto &line : lines) {
            if (!line.starts_with(thread))
                continue;
            // Comparing addresses picks out this one rename among others by the same thread, and
            // address order in the vector is trace order. A directory flush counts only directly
            // after the rename, so flushes for later messages are not added.
            if (&line == &*renamed)
                calls.push_back("rename");
            else if (line.find("fsync(") != std::string::npos && line.find("<" + file + ".tmp>") != std::string::npos)
                calls.push_back("fsync file");
            else if (&line > &*renamed && line.find("fsync(") != std::string::npos &&
                     line.find("<" + outbox + ">") != std::string::npos && calls.back() == "rename")
                calls.push_back("fsync directory");
        }
        return calls;
    }
};

TEST_F(DurableMo, EachMessageIsFlushedBeforeItsRenameAndItsDirectoryAfter) {
    const std::string strace = "/usr/bin/strace";
    ASSERT_TRUE(file_exists(strace)) << "scripts/install-deps installs strace";
    const std::string trace_path = "/tmp/burstgate.trace";
    // -y names the file behind each descriptor.
    // The leak checker cannot run under ptrace.
    Process traced(strace,
                   {"strace", "-f", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", trace_path,
                    program_path("burstgate")},
                   {.env = {asan_options_with("detect_leaks=0")}});
    ASSERT_TRUE(wait_tcp_listening(tcp_port));
    ASSERT_TRUE(wait_udp_bound(mo_port));
    UdpSocket sender;
    sender.send_to("127.0.0.1", mo_port, "by datagram");
    // Waiting here gives the datagram number 0 and the TCP message number 1, so the loop below
    // checks both receive paths.
    ASSERT_EQ(wait_outbox(1).size(), 1u);
    auto client = TcpConnection::connect("127.0.0.1", tcp_port);
    client->send("by stream");
    ASSERT_EQ(wait_outbox(2).size(), 2u);

    const std::vector<std::string> in_order = {"fsync file", "rename", "fsync directory"};
    for (const char *name : {"0000000000.sbd", "0000000001.sbd"}) {
        std::vector<std::string> calls;
        // A file becomes visible at its rename, before the directory flush has been traced, so the
        // trace is read again until the sequence is complete. The poll's result is not needed: the
        // comparison after it fails with the whole trace.
        eventually([&] {
            calls = publishing_calls(read_file(trace_path), name);
            return calls == in_order;
        });
        EXPECT_EQ(calls, in_order) << name << "\n" << read_file(trace_path);
    }
    traced.stop();
}

