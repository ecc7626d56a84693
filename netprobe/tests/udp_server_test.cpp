// SPDX-License-Identifier: Apache-2.0
// The echo test: same bytes back, debug records with a hex dump.
#include "records.h"

#include <string>
#include <vector>

using namespace testkit;
using netprobe_test::has_in_order;

class NetprobeEchoServer : public SandboxTest {
  protected:
    std::unique_ptr<Process> serve(const std::string &level) {
        auto server = start("netprobe", {"-l", level, "-P", "7000", "udp-server"});
        EXPECT_TRUE(wait_udp_bound(7000)) << server->err();
        return server;
    }
};

TEST_F(NetprobeEchoServer, SendsTheSameBytesBackAndDumpsThemAtDebugLevel) {
    auto server = serve("7");
    UdpSocket peer;
    peer.send_to("127.0.0.1", 7000, "hello");
    auto echo = peer.receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "hello");
    EXPECT_EQ(echo->from_port, 7000);

    ASSERT_TRUE(server->wait_for(Stream::err, "sent 5 bytes back"));
    const std::string dump_line = "68656c6c 6f" + std::string(61, ' ') + "|hello" + std::string(27, ' ') + "|";
    const std::vector<std::string> expected = {
        "bind_a_socket: udp-server bound to 0.0.0.0:7000",
        "udp_server: recevied 5 bytes from 127.0.0.1:" + std::to_string(peer.port()),
        dump_line,
        "",  // the dump ends in a newline of its own
        "udp_server: sent 5 bytes back",
    };
    EXPECT_TRUE(has_in_order(server->err(), expected));
}

TEST_F(NetprobeEchoServer, LongestDatagramComesBackWhole) {
    auto server = serve("7");
    std::string data;
    for (int i = 0; i < 32768; i++)
        data.push_back(static_cast<char>(i * 7 % 251));
    UdpSocket peer;
    peer.send_to("127.0.0.1", 7000, data);
    auto echo = peer.receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, data);
    // The dump is cut with the record, which holds the start of its first line.
    ASSERT_TRUE(server->wait_for(Stream::err, "sent 32768 bytes back"));
    EXPECT_NE(server->err().find("recevied 32768 bytes from 127.0.0.1:" + std::to_string(peer.port()) +
                                 "\n00070e15 1c232a31 383f464d"),
              std::string::npos);
}

TEST_F(NetprobeEchoServer, ZeroLengthDatagramIsWarnedAndNotAnswered) {
    // At level 6 neither the debug records nor their dumps are shown.
    auto server = serve("6");
    UdpSocket peer;
    peer.send_to("127.0.0.1", 7000, "");
    peer.send_to("127.0.0.1", 7000, "x");
    auto echo = peer.receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "x");

    // A second warning, written after the echo of "x", shows that all the
    // records before it have been read.
    peer.send_to("127.0.0.1", 7000, "");
    ASSERT_TRUE(eventually([&] {
        std::string err = server->err();
        size_t first = err.find("udp_server: received zero-length packet.");
        return first != std::string::npos &&
               err.find("udp_server: received zero-length packet.", first + 1) != std::string::npos;
    }));
    EXPECT_EQ(server->err().find("recevied"), std::string::npos);
    EXPECT_EQ(server->err().find("sent"), std::string::npos);
    EXPECT_EQ(server->err().find("|x"), std::string::npos);
}
