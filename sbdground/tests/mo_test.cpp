// SPDX-License-Identifier: Apache-2.0
// MO pushes: stored durably once per message, confirmed only then; bad input
// and refused peers get a record and nothing else.
#include "ground_fixture.h"

#include <csignal>
#include <sys/socket.h>

using namespace testkit;
using namespace ground;

namespace {

// Runs a sbdground process, pushes MO messages to it over TCP and checks three things: the answer
// on the connection, the files in the spool and the records on standard error. The push helper
// gives back the server's answer, so confirmation() means accepted and an empty string means
// refused. Tests that need a half-sent, slow or waiting push open a TcpConnection themselves.
// Servers started one after another within a test use the same spool, which is how the restart and
// kill tests see what was kept.
class MoPush : public Ground {};

// Searches on from one character past each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

TEST_F(MoPush, EachMessageIsStoredInItsBoxThenConfirmed) {
    auto p = start_ground();
    EXPECT_EQ(push(mo_push(imei, 5, 1700000000, "hello")), confirmation()) << p->err();
    // The explicit length of 2 keeps the zero byte in the payload; built from the bare literal,
    // the string would end before it.
    EXPECT_EQ(push(mo_push(imei, 6, 1700000060, std::string("\0\xff", 2))), confirmation());
    // File numbers are counted per box, so this message also becomes 0000000001.sbd, in the other
    // box's folder.
    EXPECT_EQ(push(mo_push("300234010753371", 1, 1700000000, "other box")), confirmation());

    std::string mo = box_dir(imei) + "/mo";
    ASSERT_EQ(published(mo), (std::vector<std::string>{"0000000001.sbd", "0000000002.sbd"}));
    EXPECT_EQ(read_file(mo + "/0000000001.sbd"), "hello");
    EXPECT_EQ(read_file(mo + "/0000000002.sbd"), std::string("\0\xff", 2));
    EXPECT_EQ(read_file(box_dir("300234010753371") + "/mo/0000000001.sbd"), "other box");

    auto lines = split_lines(read_file(box_dir(imei) + "/mo.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    // Only the start of the line is compared, because the value after "received" is not fixed by
    // the test.
    EXPECT_TRUE(lines[0].starts_with("{\"file\":\"0000000001.sbd\",\"imei\":\"300234010753370\",\"momsn\":5,"
                                     "\"mtmsn\":3,\"session_time\":1700000000,\"session_status\":0,"
                                     "\"cdr_reference\":77,\"bytes\":5,\"received\":"))
        << lines[0];

    // A session without a message is confirmed and stores nothing.
    EXPECT_EQ(push(mo_push(imei, 7, 1700000120, "")), confirmation());
    // The empty session must not use up a file number either: the next stored message is expected
    // as 0000000003.sbd.
    EXPECT_EQ(published(mo).size(), 2u);
    EXPECT_EQ(split_lines(read_file(box_dir(imei) + "/mo.jsonl")).size(), 2u);

    // Unknown elements are skipped; the location goes into the line.
    std::string located = from_hex("01 0036 02 0001 7a 7f 0002 ffff 01 001c 00000001") + imei +
                          from_hex("00 0009 0000 5f5e1000 03 000b 00 2d 7530 0a 3a98 00000004");
    // The elements take 4 + 5 + 31 + 14 = 54 bytes, the 0x0036 of the overall length. In the
    // location, 0x2d is 45 degrees and 0x7530 is 30000 thousandths of a minute, so the latitude is
    // 45 + 30/60 = 45.5; likewise 10 degrees and 15000 give 10.25.
    EXPECT_EQ(push(located), confirmation()) << p->err();
    lines = split_lines(read_file(box_dir(imei) + "/mo.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("\"location\":{\"latitude\":45.50000,\"longitude\":10.25000,\"cep_km\":4}"),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(read_file(mo + "/0000000003.sbd"), "z");
}

TEST_F(MoPush, TheServiceManagerLearnsThatItServes) {
    NotifySocket manager;
    auto p = start_ground({}, {.env = {manager.env(), "WATCHDOG_USEC=400000"}});
    EXPECT_TRUE(manager.wait_for("READY=1")) << p->err();
    // Both work loops ping the watchdog while idle.
    EXPECT_TRUE(manager.wait_for("WATCHDOG=1")) << p->err();
    EXPECT_TRUE(manager.wait_for("WATCHDOG=1")) << p->err();
}

TEST_F(MoPush, AResentMessageIsStoredOnceAlsoAfterARestart) {
    auto p = start_ground();
    std::string again = mo_push(imei, 9, 1700000000, "once");
    EXPECT_EQ(push(again), confirmation());
    EXPECT_EQ(push(again), confirmation());
    p->stop();
    // The old server has to be stopped before this line: the new one is started before the
    // assignment lets go of the old process, and both listen on the same port.
    p = start_ground();
    EXPECT_EQ(push(again), confirmation()) << p->err();
    // The same MOMSN in another session is another message.
    EXPECT_EQ(push(mo_push(imei, 9, 1700000900, "twice")), confirmation());
    EXPECT_EQ(published(box_dir(imei) + "/mo"), (std::vector<std::string>{"0000000001.sbd", "0000000002.sbd"}));
    // p is the restarted server here, so this record shows that it knew the message from disk and
    // not from memory.
    EXPECT_TRUE(p->wait_for(Stream::err, "MOMSN 9 of 1700000000 already stored")) << p->err();
}

TEST_F(MoPush, BadInputGetsARecordAndNothingElse) {
    auto p = start_ground({"--max-connections", "64"});
    const std::string good = mo_push(imei, 1, 1, "x");
    std::string bad_imei = good;
    // Offset 10 is the first IMEI digit: 3 bytes of message start, 3 of element start and 4 ahead
    // of the IMEI. As a folder name, the changed IMEI would lead out of the spool.
    bad_imei.replace(10, 3, "/..");
    std::string overrun = good;
    overrun[36] = 2;  // the payload element claims 2 bytes, 1 follows
    struct Case {
        std::string sent;
        std::string record;
    };
    // The good push is 3 + 31 + 4 = 38 bytes long, so one byte less gives the 37 in the first
    // record. Two header elements of 31 bytes make the 0x3e of the repeated case, and a claimed
    // length of 0xffff plus the 3 leading bytes makes 65538.
    const Case cases[] = {
        {good.substr(0, good.size() - 1), "truncated message (closed after 37 bytes)"},
        {good + "!", "bytes past the overall length"},
        {"\x02" + good.substr(1), "unknown protocol revision"},
        {overrun, "element runs past the message"},
        {from_hex("01 003e") + good.substr(3, 31) + good.substr(3, 31), "element repeated"},
        {from_hex("01 0004 02 0001 61"), "no header element"},
        {bad_imei, "IMEI is not 15 digits"},
        {from_hex("01 ffff"), "65538 bytes is over the 4096-byte limit"},
        {"", "no complete message within 1000 ms (0 bytes)"},
    };
    for (const auto &c : cases) {
        auto conn = TcpConnection::connect("127.0.0.1", mo_port);
        conn->send(c.sent);
        // Only the truncated push ends its sending side. The others stay open, so the server has
        // to turn them down by their content or, for the empty one, by the time limit.
        if (c.record.starts_with("truncated"))
            shutdown(conn->fd(), SHUT_WR);
        EXPECT_EQ(conn->receive(64), "") << to_hex(c.sent);
        EXPECT_TRUE(p->wait_for(Stream::err, c.record, Duration{3000})) << c.record << "\n" << p->err();
    }

    // A peer that trickles its push is cut at the time limit.
    auto slow = TcpConnection::connect("127.0.0.1", mo_port);
    // Bytes follow each other after at most 300 ms, well inside the 1000 ms limit, so only a limit
    // on the whole push can cut this peer. All 38 bytes would take over 11 seconds.
    for (size_t i = 0; i < good.size() && !slow->wait_closed(Duration{300}); i++)
        slow->send(good.substr(i, 1));
    EXPECT_TRUE(slow->wait_closed());
    EXPECT_TRUE(p->wait_for(Stream::err, "no complete message within 1000 ms")) << p->err();

    EXPECT_FALSE(file_exists(spool + "/" + imei)) << "something was stored";
    // The whole spool is checked as well, since a push with a broken IMEI could have left a folder
    // under another name.
    EXPECT_EQ(list_dir(spool).size(), 0u);
    EXPECT_TRUE(p->running());
    // It still takes good pushes.
    EXPECT_EQ(push(good), confirmation());
}

TEST_F(MoPush, OnlyAllowedPeersMayPush) {
    RunResult r = run_command({"ip", "addr", "add", "198.18.7.1/32", "dev", "lo"});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        // By default loopback peers only.
        auto p = start_ground();
        EXPECT_EQ(push(mo_push(imei, 1, 1, "far"), "198.18.7.1"), "");
        EXPECT_TRUE(p->wait_for(Stream::err, "push from 198.18.7.1 refused: address not allowed")) << p->err();
        EXPECT_EQ(push(mo_push(imei, 2, 1, "near"), "127.0.0.1"), confirmation());
    }
    auto p = start_ground({"--allow", "198.18.7.0/24", "--allow", "127.0.0.2"});
    EXPECT_EQ(push(mo_push(imei, 3, 1, "a"), "127.0.0.1"), "");
    EXPECT_TRUE(p->wait_for(Stream::err, "push from 127.0.0.1 refused: address not allowed")) << p->err();
    EXPECT_EQ(push(mo_push(imei, 4, 1, "b"), "127.0.0.2"), confirmation());
    EXPECT_EQ(push(mo_push(imei, 5, 1, "c"), "198.18.7.1"), confirmation());
    // One message from the first server, "near", and two from the second, "b" and "c", as both
    // wrote to the same spool.
    EXPECT_EQ(published(box_dir(imei) + "/mo").size(), 3u);
}

TEST_F(MoPush, PushesOverTheCapWaitForAFreeSlot) {
    // The longer time limit keeps the two idle connections open during the test; a short one could
    // free a slot before idle1 is closed.
    auto p = start_ground({"--max-connections", "2", "--time-limit", "5"});
    auto idle1 = TcpConnection::connect("127.0.0.1", mo_port);
    auto idle2 = TcpConnection::connect("127.0.0.1", mo_port);
    ASSERT_TRUE(p->wait_for(Stream::err, "2 pushes open: further ones wait")) << p->err();
    auto waiting = TcpConnection::connect("127.0.0.1", mo_port);
    waiting->send(mo_push(imei, 1, 1, "queued"));
    // The connection and the sent bytes are accepted by the kernel even though the server has not
    // taken the push up, so silence is the only sign of waiting.
    EXPECT_EQ(waiting->receive(7, Duration{300}), "");
    idle1.reset();
    EXPECT_EQ(waiting->receive(7), confirmation());
    EXPECT_EQ(published(box_dir(imei) + "/mo").size(), 1u);
}

TEST_F(MoPush, AKillDuringAPushLosesNothingAndStoresOnce) {
    auto p = start_ground();
    std::string message = mo_push(imei, 11, 1700000000, "resent");
    {
        // Killed in the middle of the push: the gateway got no answer.
        auto conn = TcpConnection::connect("127.0.0.1", mo_port);
        // The first 20 of 43 bytes end inside the header element, so there is nothing complete to
        // store yet.
        conn->send(message.substr(0, 20));
        p->signal(SIGKILL);
        p->wait_exit();
        EXPECT_TRUE(conn->wait_closed());
    }
    p = start_ground();
    {
        // Stored, then killed before the gateway read the answer.
        auto conn = TcpConnection::connect("127.0.0.1", mo_port);
        conn->send(message);
        // Waits for the record on disk and leaves the answer unread, so the gateway's side cannot
        // tell whether the push was taken and has to send it again.
        ASSERT_TRUE(eventually([&] { return file_exists(box_dir(imei) + "/mo.jsonl"); }));
        p->signal(SIGKILL);
        p->wait_exit();
    }
    p = start_ground();
    EXPECT_EQ(push(message), confirmation()) << p->err();
    EXPECT_EQ(published(box_dir(imei) + "/mo"), std::vector<std::string>{"0000000001.sbd"});
    EXPECT_EQ(read_file(box_dir(imei) + "/mo/0000000001.sbd"), "resent");
    // Counting line ends shows that the resent push added no second line for the same file.
    EXPECT_EQ(count_of(read_file(box_dir(imei) + "/mo.jsonl"), "\n"), 1u);
}

}  // namespace
