// SPDX-License-Identifier: Apache-2.0
// primscope as a user runs it: DPL datagrams in on 10001, tab-separated lines out.
#include "testkit.h"

#include <regex>

using namespace testkit;

namespace {

const std::string header = "IP\t\tTime\t\t\tPort\tMessage\tHex\n";
const std::string init = "81 05 00 A7 12 00 00 00 00";

class Primscope : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        monitor = start("primscope", {"ignored"});
        ASSERT_TRUE(wait_udp_bound(10001));
        sender = std::make_unique<UdpSocket>();
    }
    void send(const std::string &hex) { sender->send_to("127.0.0.1", 10001, from_hex(hex)); }
    void send_bytes(const std::string &data) { sender->send_to("127.0.0.1", 10001, data); }
    // Every line after the header, with the time column as "T".
    std::vector<std::string> lines_after(size_t count) {
        EXPECT_TRUE(monitor->wait_lines(Stream::out, count + 1)) << monitor->out();
        std::string out = monitor->out();
        EXPECT_EQ(out.substr(0, header.size()), header);
        std::vector<std::string> lines = split_lines(out.substr(header.size()));
        for (std::string &line : lines)
            line = std::regex_replace(line, std::regex("^127\\.0\\.0\\.1\t[0-9]+\\.[0-9]{6}\t"), "@\t");
        return lines;
    }

    std::unique_ptr<Process> monitor;
    std::unique_ptr<UdpSocket> sender;
};

using Lines = std::vector<std::string>;

TEST_F(Primscope, AcknowledgementsAndPrimitives) {
    send("F1 06");
    send("F1 " + init + " 06");
    send("F3 06");             // not a type byte here: no direction
    send("F2 81 02 00 A7 12 00");  // six bytes: an empty line
    send("F1 81 08 00 A8 48 00 00 00 00 35 35 00");
    send("F2 81 08 00 A8 2D 00 00 01 00 04 00 02");
    send("");
    EXPECT_EQ(lines_after(8), (Lines{
                                  "@\tRX0\tACK\t06",
                                  "@\tRX0\tINIT message for my IP\t81,05,00,A7,12,00,00,00,00",
                                  "@\tRX0\tACK\t06",
                                  "@\t\tACK\t06",
                                  "@\tTX0\t\t",
                                  "@\tRX0\tUnknown primitive 0x48\t81,08,00,A8,48,00,00,00,00,35,35,00",
                                  "@\tTX0\tIP_SIGNAL_LEVEL_CNF  SUCCESS,  MAX LEVEL 4,  CURRENT LEVEL 2 \t"
                                  "81,08,00,A8,2D,00,00,01,00,04,00,02",
                                  "socket hung up",
                              }));
    EXPECT_FALSE(file_exists("/tmp/callerid"));
    EXPECT_EQ(monitor->err(), "");
}

TEST_F(Primscope, PrimitiveCompletedByTheNextDatagram) {
    // A 20-byte primitive: 12 bytes behind the first F1, 8 behind the next.
    send("F1 81 10 00 A7 02 00 00 00 00 02 04 31");
    send("F2 32 33 34 04 35 36 37 38");
    send("F1 81");  // nothing yet: the 81 waits for the next datagram
    send("F1 05 00 A7 12 00 00 00 00 06");
    EXPECT_EQ(lines_after(3), (Lines{
                                  "@\tTX0\tIP_CHANGE_PIN_REQ PIN2,  OLD PIN (4): **** NEW PIN (4): ****\t"
                                  "81,10,00,A7,02,00,00,00,00,02,04,**,**,**,**,04,**,**,**,**",
                                  "@\tRX0\tINIT message for my IP\t81,05,00,A7,12,00,00,00,00",
                                  "@\tRX0\tACK\t06",
                              }));
}

TEST_F(Primscope, LongestCarryAndFullDatagramStayInBounds) {
    // 258 bytes of a 259-byte primitive are carried; a full datagram follows:
    // its first byte completes the primitive, then three more of 259 bytes and
    // 245 carried bytes.
    send_bytes(from_hex("F1 81 FF 00 A7 12") + std::string(253, '\0'));
    send_bytes(from_hex("F1 00") + std::string(1022, '\xFF'));
    Lines lines = lines_after(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 30), "@\tRX0\tINIT message for my IP\t8");
    EXPECT_EQ(lines[3].substr(0, 29), "@\tRX0\tUnknown primitive 0xFF\t");
    // The carried 245 bytes are completed by 14 more.
    send_bytes(from_hex("F1") + std::string(14, '\xFF'));
    EXPECT_EQ(lines_after(5).size(), 5u);
    EXPECT_TRUE(monitor->running());
}

}  // namespace
