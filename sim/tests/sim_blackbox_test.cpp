// SPDX-License-Identifier: Apache-2.0
// The simulators as the demo and the black-box tests use them.
#include "testkit.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testkit;

namespace {

// Runs the simulators as separate processes and judges them from outside, by exit status, printed
// lines, files and datagrams. Programs that end by themselves go through run; the lasting ones go
// through start and stop, and where a client follows, the test first waits until the service is
// ready. Input files and receiving sockets are set up before the program that needs them starts.
// The helpers write LED attributes and talk to the control socket.
class Sim : public SandboxTest {};

// Writes `value` over the start of an existing file, as sysfs writers do.
void write_attribute(const std::string &path, const std::string &value) {
    // Neither O_CREAT nor O_TRUNC: a missing attribute is an error, and the tail of a longer old
    // value stays behind the new one.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, value.data(), value.size()), static_cast<ssize_t>(value.size()));
    close(fd);
}

// Returns a connected socket that the caller closes, or -1. The length is a parameter because it
// is part of an abstract address: the kernel compares every byte it covers, zeros included.
int connect_ctrl(socklen_t length) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zero left in sun_path[0] marks the name as abstract, so the 10 characters start at index
    // 1 and need no terminator.
    memcpy(addr.sun_path + 1, "vsp108ctrl", 10);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a one-byte command and takes one read as the whole reply. The bracketed results keep a
// silent service apart from one that closed the connection.
std::string ask_ctrl(int fd, uint8_t code) {
    EXPECT_EQ(write(fd, &code, 1), 1);
    pollfd p{fd, POLLIN, 0};
    // Limits the wait to two seconds, so a service that never answers cannot hang the test.
    if (poll(&p, 1, 2000) != 1)
        return "(no reply)";
    char reply[64];
    ssize_t n = read(fd, reply, sizeof reply);
    return n > 0 ? std::string(reply, static_cast<size_t>(n)) : "(closed)";
}

TEST_F(Sim, HandsetSendsTheScenarioInOrderToBothPorts) {
    write_file("/tmp/t.scn",
               "note hello\n"
               "dpl rx INIT ack   # first\n"
               "step later\n"
               "wait 10\n"
               "status slot=1 link=1 len=4\n"
               "dpl f3 41\n");
    // Bound before the handset runs, so its datagrams wait in the sockets until they are received
    // below.
    UdpSocket dpl({.port = 10001, .reuse_addr = true});
    UdpSocket status({.port = 10000, .reuse_addr = true});
    auto r = run("sim-handset", {"-v", "/tmp/t.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("hello\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("== later\n"), std::string::npos) << r.out;
    auto first = dpl.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(to_hex(first->data), "f1 81 05 00 a7 12 00 00 00 00 06");
    auto second = dpl.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(to_hex(second->data), "f3 41");
    auto block = status.receive();
    ASSERT_TRUE(block);
    // len=4 cuts the block down to slot, link and two fields left at zero.
    EXPECT_EQ(to_hex(block->data), "01 01 00 00");

    // The INIT line stands before "step later", so with -p the next datagram on this port has to
    // be f3 41.
    r = run("sim-handset", {"-p", "later", "/tmp/t.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("hello"), std::string::npos) << r.out;
    auto only = dpl.receive();
    ASSERT_TRUE(only);
    EXPECT_EQ(to_hex(only->data), "f3 41");
}

TEST_F(Sim, HandsetChangesItsDestinationWhereTheScenarioSays) {
    write_file("/tmp/t.scn", "dpl f1 06\nto 127.0.0.2\ndpl f1 15\n");
    // Both sockets use the same port, so only the destination address decides which one gets a
    // datagram.
    UdpSocket first({.addr = "127.0.0.1", .port = 10001});
    UdpSocket second({.addr = "127.0.0.2", .port = 10001});
    auto r = run("sim-handset", {"/tmp/t.scn"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto a = first.receive();
    auto b = second.receive();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(to_hex(a->data), "f1 06");
    EXPECT_EQ(to_hex(b->data), "f1 15");
}

TEST_F(Sim, HandsetRefusesBadScenariosBeforeSendingAnything) {
    // The first line is valid on purpose: a handset that sent while still parsing would give
    // itself away with f1 06.
    write_file("/tmp/bad.scn", "dpl f1 06\ndpl rx NOPE\n");
    UdpSocket dpl({.port = 10001, .reuse_addr = true});
    auto r = run("sim-handset", {"/tmp/bad.scn"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 2: unknown item 'NOPE'"), std::string::npos) << r.err;
    r = run("sim-handset", {"-p", "missing", "/tmp/bad.scn"});
    EXPECT_EQ(r.status, 2);
    // One silent wait covers both runs, because anything sent by either would still be queued
    // here.
    EXPECT_FALSE(dpl.receive(Duration{200}));
}

TEST_F(Sim, ModemSendsMoFilesAndDeliversThemAsMt) {
    for (const char *dir : {"/tmp/out", "/tmp/in", "/tmp/srv", "/tmp/cli", "/tmp/lock"})
        mkdir(dir, 0755);
    write_file("/tmp/out/0000000000.sbd", "first");
    write_file("/tmp/out/0000000001.sbd.tmp", "being written");
    write_file("/tmp/cli/0000000007.sbd", "waiting");
    write_file("/tmp/srv/0000000003.sbd", "packet");
    // The first route delivers through a .tmp name and a rename, the second under the lock
    // directory. Numbers come from the target directory and not from the sent file: the empty
    // /tmp/in gets 1, and /tmp/cli, which holds 7, gets 8.
    auto modem = start("sim-modem", {"-d", "0", "/tmp/out=/tmp/in", "/tmp/srv=/tmp/cli@/tmp/lock"});
    EXPECT_TRUE(eventually([] { return list_dir("/tmp/in") == std::vector<std::string>{"0000000001.sbd"}; }));
    EXPECT_EQ(read_file("/tmp/in/0000000001.sbd"), "first");
    EXPECT_TRUE(eventually([] { return file_exists("/tmp/cli/0000000008.sbd"); }));
    EXPECT_EQ(read_file("/tmp/cli/0000000008.sbd"), "packet");
    // The modem prints this line after it has deleted the sent file and released the lock, so the
    // listings below need no further waiting.
    EXPECT_TRUE(modem->wait_for(Stream::out, "sent /tmp/srv/0000000003.sbd (6 bytes) -> /tmp/cli/0000000008.sbd"));
    EXPECT_EQ(list_dir("/tmp/out"), std::vector<std::string>{"0000000001.sbd.tmp"});
    EXPECT_EQ(list_dir("/tmp/srv"), std::vector<std::string>{});
    EXPECT_EQ(list_dir("/tmp/lock"), std::vector<std::string>{});
    modem->stop();
}

TEST_F(Sim, ModemLosesWhatItIsToldToLose) {
    mkdir("/tmp/out", 0755);
    mkdir("/tmp/in", 0755);
    write_file("/tmp/out/0000000000.sbd", "gone");
    // The modem draws a number from 0 to 99 and loses the message if it is below the percentage,
    // so 100 loses every one.
    auto modem = start("sim-modem", {"-d", "0", "-p", "100", "/tmp/out=/tmp/in"});
    EXPECT_TRUE(modem->wait_for(Stream::out, "sent /tmp/out/0000000000.sbd (4 bytes): lost on the way"));
    // The file is deleted before the line is printed and nothing is delivered afterwards, so both
    // directories are already final.
    EXPECT_EQ(list_dir("/tmp/out"), std::vector<std::string>{});
    EXPECT_EQ(list_dir("/tmp/in"), std::vector<std::string>{});
    modem->stop();
}

TEST_F(Sim, ModemWritesTheCmsStatusLine) {
    EXPECT_EQ(run("sim-modem", {"-c", "42"}).status, 0);
    EXPECT_EQ(read_file("/tmp/sbd.status"), "Modem=simulated\nCMS: 42\n");
    EXPECT_EQ(run("sim-modem", {"-c", "none"}).status, 0);
    EXPECT_EQ(read_file("/tmp/sbd.status"), "Modem=simulated\nCMS: unknown\n");
    // The code is checked before the temporary file is created, so a refused one leaves no .tmp
    // behind.
    EXPECT_EQ(run("sim-modem", {"-c", "4x"}).status, 2);
    EXPECT_FALSE(file_exists("/tmp/sbd.status.tmp"));
}

TEST_F(Sim, ControlServiceAnswersOnTheFullAbstractAddress) {
    auto ctrl = start("sim-ctrl");
    // Without this wait the -1 expected next could simply mean that the service is not up yet.
    ASSERT_TRUE(ctrl->wait_for(Stream::out, "listening"));
    // Covers the leading zero and the 10 characters only, while the full structure also counts the
    // zeros after them.
    EXPECT_EQ(connect_ctrl(offsetof(sockaddr_un, sun_path) + 11), -1);  // the short name is another address
    int fd = connect_ctrl(sizeof(sockaddr_un));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask_ctrl(fd, 0x23), "PONG\n");
    EXPECT_EQ(ask_ctrl(fd, 0x42), "OK CTS=ON\n");
    // The reply is a raw byte of value 2 and a newline, which the service's own output shows
    // escaped as \x02\x0a.
    EXPECT_EQ(ask_ctrl(fd, 0x80), "\x02\n");
    EXPECT_EQ(ask_ctrl(fd, 0x99), "ERROR unknown command 0x99\n");
    close(fd);
    EXPECT_TRUE(ctrl->wait_for(Stream::out, "command 0x80 -> \\x02\\x0a"));
    ctrl->stop();
}

TEST_F(Sim, SilentControlServiceReadsButNeverAnswers) {
    auto ctrl = start("sim-ctrl", {"-q"});
    ASSERT_TRUE(ctrl->wait_for(Stream::out, "listening"));
    int fd = connect_ctrl(sizeof(sockaddr_un));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask_ctrl(fd, 0x23), "(no reply)");
    // Shows that the command byte was read, which the missing reply alone would not prove.
    EXPECT_TRUE(ctrl->wait_for(Stream::out, "command 0x23 -> (silent)"));
    close(fd);
    ctrl->stop();
}

TEST_F(Sim, FakeLedShowsEachStateWritten) {
    auto led = start("sim-led", {"demo"});
    ASSERT_TRUE(led->wait_for(Stream::out, "LED demo: untouched\n"));
    const std::string dir = "/sys/class/leds/demo/";
    write_attribute(dir + "trigger", "none");
    // The trigger alone is not enough: "none" with an empty brightness counts as unknown, so the
    // test waits only after both writes.
    write_attribute(dir + "brightness", "1");
    EXPECT_TRUE(led->wait_for(Stream::out, "LED demo: on\n"));
    write_attribute(dir + "trigger", "pattern");
    write_attribute(dir + "pattern", "0 1000 1 1000");
    EXPECT_TRUE(led->wait_for(Stream::out, "LED demo: slow blink\n"));
    // Two characters shorter than the old pattern, so the file now holds "0 100 1 10000" and must
    // still be seen as a fast blink.
    write_attribute(dir + "pattern", "0 100 1 100");
    EXPECT_TRUE(led->wait_for(Stream::out, "LED demo: fast blink\n"));
    write_attribute(dir + "trigger", "none");
    write_attribute(dir + "brightness", "0");
    EXPECT_TRUE(led->wait_for(Stream::out, "LED demo: off\n"));
    // With -1 the program prints the bare state and ends, even while the first one is still
    // running.
    EXPECT_EQ(run("sim-led", {"-1", "demo"}).out, "off\n");
    led->stop();
}

TEST_F(Sim, PeerAsksAndTheEchoAnswers) {
    auto echo = start("sim-peer", {"udp-echo", "7007"});
    // A datagram sent before the port is bound would be lost, and udp-ask sends its text only
    // once.
    ASSERT_TRUE(wait_udp_bound(7007));
    auto r = run("sim-peer", {"udp-ask", "127.0.0.1", "7007", "ping\x01", "5000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "from 127.0.0.1 5 bytes: ping\\x01\n");
    // Nobody sends to port 7008, so the time-out path is taken and gives status 1.
    r = run("sim-peer", {"udp-recv", "7008", "100"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "timed out after 100 ms\n");
    echo->stop();
}

}  // namespace
