// SPDX-License-Identifier: Apache-2.0
// linkscope under a sustained stream of random datagrams mixed with valid
// frames: it keeps running, numbers its lines without a gap, and prints every
// valid frame.
#include "dpl_stream.h"
#include "testkit.h"

#include <chrono>
#include <cstdio>

using namespace testkit;

class LinkscopeStream : public SandboxTest {};

TEST_F(LinkscopeStream, RandomBytesAndValidFramesForThreeSeconds) {
    auto monitor = start("linkscope", {"dpl"});
    ASSERT_TRUE(wait_udp_bound(10001));
    UdpSocket sender;
    // Each round waits for its valid frame, so the socket never overflows and
    // every datagram sent has arrived.
    int valid = dpl_stream::rounds_for(std::chrono::seconds(3), [&](int round, std::mt19937 &random) {
        for (int i = 0; i < 8; i++)
            sender.send_to("127.0.0.1", 10001, dpl_stream::noise(random));
        sender.send_to("127.0.0.1", 10001, from_hex("F1") + dpl_stream::numbered_call_start(round) + from_hex("06"));
        char acked[32];
        snprintf(acked, sizeof acked, "#q%06dACK:", round);
        bool seen = monitor->wait_for(Stream::out, acked);
        EXPECT_TRUE(seen) << "round " << round;
        return seen;
    });
    EXPECT_TRUE(monitor->running());
    std::string out = monitor->out();

    // Each valid frame gives its primitive line, then the same with ACK.
    const std::string dialing = " DIALING: #q";
    int expected = 0;
    bool ack = false;
    for (size_t at = out.find(dialing); at != std::string::npos; at = out.find(dialing, at + 1)) {
        std::string number = out.substr(at + dialing.size(), 6);
        ASSERT_EQ(std::stoi(number), expected) << number;
        ASSERT_EQ(out.compare(at + dialing.size() + 6, 4, "ACK:") == 0, ack);
        if (ack)
            ++expected;
        ack = !ack;
    }
    EXPECT_EQ(expected, valid);

    // Frame lines are numbered from 0 without a gap, whatever the noise.
    unsigned next = 0;
    for (const std::string &line : split_lines(out)) {
        unsigned number = 0;
        int end = 0;
        if (sscanf(line.c_str(), "%u 127.0.0.1 %n", &number, &end) == 1 && end > 0) {
            ASSERT_EQ(number, next++) << line;
        }
    }
    EXPECT_GE(next, static_cast<unsigned>(2 * valid));
    printf("%d rounds of 8 random datagrams and a valid frame, %u lines\n", valid, next);
}
