// SPDX-License-Identifier: Apache-2.0
// linkscope as a user runs it: datagrams in on 10000/10001, console lines out.
#include "testkit.h"

#include <regex>

using namespace testkit;

namespace {

class Linkscope : public SandboxTest {};

// In dpl mode this line comes out before the bind, so the line counts awaited in the dpl tests
// include it.
const std::string header = "frame ipaddr      timestamp          dir msg:raw";

// The console text with every time text replaced by "T".
std::string without_times(const std::string &text) {
    // Matches a blank, digits, a dot, exactly six digits, a colon and a blank: " 12.000345: "
    // becomes " T: ", while message text and raw bytes stay to be compared exactly.
    return std::regex_replace(text, std::regex(" [0-9]+\\.[0-9]{6}: "), " T: ");
}

TEST_F(Linkscope, UsageErrors) {
    const std::vector<std::string> bad[] = {{}, {"dpl", "udp"}, {"UDP"}, {"x"}};
    for (const auto &args : bad) {
        RunResult r = run("linkscope", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "USAGE: linkscope [udp|dpl]\n");
    }
}

TEST_F(Linkscope, BindFailureWhenThePortIsHeld) {
    // Must hold the port before linkscope starts; otherwise the bind would succeed and the run
    // would not end by itself.
    UdpSocket holder({.port = 10001});
    RunResult r = run("linkscope", {"dpl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header + "\n");
    EXPECT_EQ(r.err, "Server-bind() 3 error lol!: Address already in use\n");
}

TEST_F(Linkscope, DplLines) {
    auto monitor = start("linkscope", {"dpl"});
    // UDP drops what is sent to a port nobody has bound, so sending has to wait for the monitor's
    // socket.
    ASSERT_TRUE(wait_udp_bound(10001));
    UdpSocket sender;
    auto send = [&](const std::string &hex) { sender.send_to("127.0.0.1", 10001, from_hex(hex)); };

    send("F1 06");
    send("F2 15 F5 01 02");
    // Length 9 plus 4 makes a primitive of 13 bytes, 81 up to the last 00; the 06 behind it is the
    // ACK, which prints the primitive a second time.
    send("F1 81 09 00 A8 27 00 00 00 00 00 14 00 00 06");
    // An empty datagram gives the "socket hung up" line and takes no frame number: the frames
    // around it are 3 and 4.
    send("");
    // Lengths that lie: a PIN field and a primitive running past the datagram.
    send("F1 81 FF 00 A7 02 00 00 00 00 01 FF 31");
    // Length 0B claims 11 + 4 = 15 bytes, but 13 arrived; the raw text shows just those 13.
    send("F1 81 0B 00 A7 0C 00 00 00 0C 21 00 4F 4B");
    send("F3 41");
    // Ten lines: the header, seven numbered frames, the unnumbered "0: 01 02" and "socket hung
    // up".
    ASSERT_TRUE(monitor->wait_lines(Stream::out, 10)) << monitor->out();
    EXPECT_EQ(without_times(monitor->out()),
              header + "\n"
              "   0 127.0.0.1 T: RX0 ACK:06\n"
              "   1 127.0.0.1 T: TX0 NACK:15\n"
              "0: 01 02\n"
              "   2 127.0.0.1 T: RX0 IP_CALL_STATUS_IND  FULLY ACTIVE,  VOICE :81,09,00,A8,27,00,00,00,00,00,14,00,00\n"
              "   3 127.0.0.1 T: RX0 IP_CALL_STATUS_IND  FULLY ACTIVE,  VOICE ACK:81,09,00,A8,27,00,00,00,00,00,14,00,0006\n"
              "socket hung up\n"
              "   4 127.0.0.1 T: RX0 IP_CHANGE_PIN_REQ PIN1,  OLD PIN (255): *:81,FF,00,A7,02,00,00,00,00,01,FF,**\n"
              "   5 127.0.0.1 T: RX0 IP_SS_STATUS_IND SUCCESS ACTIVATE ALL CALL FORWARDING UNCONDITIONAL RESULT: OK:"
              "81,0B,00,A7,0C,00,00,00,0C,21,00,4F,4B\n"
              "   6 127.0.0.1 T: RX1 A:41\n");
    // None of these primitives is unknown or a caller ID, so nothing is dumped.
    EXPECT_EQ(monitor->err(), "");
}

TEST_F(Linkscope, CallerIdIsDumpedAndPublished) {
    auto monitor = start("linkscope", {"dpl"});
    ASSERT_TRUE(wait_udp_bound(10001));
    UdpSocket sender;
    sender.send_to("127.0.0.1", 10001, from_hex("F1 81 09 00 A8 48 00 00 00 00 35 35 35 00"));
    ASSERT_TRUE(monitor->wait_lines(Stream::out, 2));
    EXPECT_EQ(without_times(split_lines(monitor->out())[1]), "   0 127.0.0.1 T: RX0 :81,09,00,A8,48,00,00,00,00,35,35,35,00");
    // The dump is one line of hex followed by an empty line.
    EXPECT_TRUE(monitor->wait_lines(Stream::err, 2));
    // The dump covers the whole datagram and so begins with the frame byte F1, whereas the raw
    // text on the console begins at 81.
    EXPECT_EQ(monitor->err().substr(0, 31), "f1810900 a8480000 00003535 3500");
    EXPECT_TRUE(eventually([] { return file_exists("/tmp/callerid") && read_file("/tmp/callerid") == "555"; }));
}

TEST_F(Linkscope, TwoMonitorsShareThePort) {
    auto first = start("linkscope", {"dpl"});
    auto second = start("linkscope", {"dpl"});
    // The header shows only that a monitor has started, not that it has bound; the socket count
    // below settles that.
    ASSERT_TRUE(first->wait_lines(Stream::out, 1));
    ASSERT_TRUE(second->wait_lines(Stream::out, 1));
    ASSERT_TRUE(wait_udp_bound(10001));
    // Both have bound once their sockets show; a datagram to the broadcast
    // address reaches every socket bound to the port.
    ASSERT_TRUE(eventually([] {
        // Port 10001 is 2711 in hex, and the table has one row per socket, so a count of 2 means
        // both monitors are bound.
        RunResult r = run_command({"sh", "-c", "grep -c ':2711 ' /proc/net/udp"});
        return r.out == "2\n";
    }));
    UdpSocket sender({.broadcast = true});
    sender.send_to("127.255.255.255", 10001, from_hex("F3 41"));
    for (auto *monitor : {first.get(), second.get()}) {
        ASSERT_TRUE(monitor->wait_lines(Stream::out, 2)) << monitor->err();
        EXPECT_EQ(without_times(split_lines(monitor->out())[1]), "   0 127.0.0.1 T: RX1 A:41");
    }
}

std::string status(int slot, int link, int signal, int state, std::string text1, std::string text2) {
    // Pads or cuts the texts to their fixed widths: 4 + 14 + 32 gives a 50-byte datagram.
    text1.resize(14, '\0');
    text2.resize(32, '\0');
    return bytes({slot, link, signal, state}) + text1 + text2;
}

TEST_F(Linkscope, StatusBlocks) {
    auto monitor = start("linkscope", {"udp"});
    ASSERT_TRUE(wait_udp_bound(10000));
    UdpSocket sender;
    sender.send_to("127.0.0.1", 10000, status(3, 1, 4, 4, "abc", ""));
    // Slot 8 is past the last slot, 7, and prints nothing.
    sender.send_to("127.0.0.1", 10000, status(8, 1, 4, 4, "x", "y"));
    sender.send_to("127.0.0.1", 10000, "");
    // Signal 10 shows as ":", the character ten places after "0"; state 255 has no name.
    sender.send_to("127.0.0.1", 10000, status(0, 2, 10, 255, "t1", "t2"));
    // Two blocks of three lines and one "socket hung up" line; udp mode prints no header.
    ASSERT_TRUE(monitor->wait_lines(Stream::out, 7)) << monitor->out();
    EXPECT_EQ(monitor->out(),
              "   3 [Link OK  , Signal 4, RINGING        ]\n\t[abc]\n\t[]\n"
              "socket hung up\n"
              "   0 [Link Down, Signal :, (invalid)      ]\n\t[t1]\n\t[t2]\n");
}

}  // namespace
