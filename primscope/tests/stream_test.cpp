// SPDX-License-Identifier: Apache-2.0
// primscope under a sustained stream of random datagrams mixed with valid
// frames: it keeps running, and every valid frame is printed once, in order,
// however the random bytes before it were carried over.
#include "dpl_stream.h"
#include "testkit.h"

#include <chrono>
#include <cstdio>

using namespace testkit;

namespace {

// Completes whatever primitive is carried (at most 258 bytes are missing);
// the ACK bytes left over are items of their own, so nothing stays carried.
const std::string flush = from_hex("F1") + std::string(259, '\x06');

}  // namespace

class PrimscopeStream : public SandboxTest {};

TEST_F(PrimscopeStream, RandomBytesAndValidFramesForThreeSeconds) {
    auto monitor = start("primscope");
    ASSERT_TRUE(wait_udp_bound(10001));
    UdpSocket sender;
    // Each round waits for its valid frame, so the socket never overflows and
    // every datagram sent has arrived.
    int valid = dpl_stream::rounds_for(std::chrono::seconds(3), [&](int round, std::mt19937 &random) {
        for (int i = 0; i < 4; i++)
            sender.send_to("127.0.0.1", 10001, dpl_stream::noise(random));
        sender.send_to("127.0.0.1", 10001, flush);
        sender.send_to("127.0.0.1", 10001, from_hex("F1") + dpl_stream::numbered_call_start(round));
        char marker[32];
        snprintf(marker, sizeof marker, "#q%06d\t81,10,", round);
        bool seen = monitor->wait_for(Stream::out, marker);
        EXPECT_TRUE(seen) << "round " << round;
        return seen;
    });
    EXPECT_TRUE(monitor->running());
    EXPECT_EQ(monitor->err(), "");

    std::string out = monitor->out();
    const std::string line = "\tRX0\tIP_CALL_START_REQ TYPE OF NUMBER INTERNATIONAL,  ISDN E.164  DIALING: #q";
    int expected = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
        std::string number = out.substr(at + line.size(), 6);
        ASSERT_EQ(std::stoi(number), expected++) << number;
        ASSERT_EQ(out.compare(at + line.size() + 6, 10, "\t81,10,00,"), 0);
    }
    EXPECT_EQ(expected, valid);
    printf("%d rounds of 4 random datagrams, a flush and a valid frame\n", valid);
}
