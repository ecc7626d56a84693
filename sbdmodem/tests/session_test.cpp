// SPDX-License-Identifier: Apache-2.0
// Sessions through simulated transceivers: MO out, MT in, the result classes
// of +SBDIX, queued MT drained, checksums, write results, transceiver models.
#include "modem_fixture.h"

using namespace testkit;
using namespace modemtest;

namespace {

using Strings = std::vector<std::string>;

TEST_F(Modem, CarriesMoToTheOtherBoxAndReportsIt) {
    start_sim({box_a, box_b});
    auto a = start_modem(box_a, {"--metrics", "/tmp/a.prom"});
    auto b = start_modem(box_b);
    ASSERT_TRUE(wait_status(box_b, "state", "idle")) << b->err();
    put_mo(box_a, "0000000001.sbd", "hello");
    put_mo(box_a, "0000000002.sbd", std::string("\0\r\nOK\r\n\xff", 8));
    ASSERT_TRUE(eventually([&] { return contents(box_b.inbox()).size() == 2; })) << a->err() << b->err();
    EXPECT_EQ(contents(box_b.inbox()), (Strings{"hello", std::string("\0\r\nOK\r\n\xff", 8)}));
    EXPECT_EQ(recorded(imei_a), (Strings{"hello", std::string("\0\r\nOK\r\n\xff", 8)}));
    EXPECT_TRUE(list_dir(box_a.outbox()).empty());

    ASSERT_TRUE(wait_status(box_a, "sent", "2"));
    auto st = status(box_a);
    EXPECT_EQ(st["imei"], imei_a);
    EXPECT_EQ(st["state"], "idle");
    EXPECT_EQ(st["queued_mo"], "0");
    EXPECT_EQ(st["momsn"], "2");
    EXPECT_EQ(st["last_mo_status"], "0");
    EXPECT_EQ(st["failed_sessions"], "0");
    EXPECT_EQ(st["budget_left"], "-1");
    EXPECT_NE(st["last_session"], "0");
    ASSERT_TRUE(wait_status(box_b, "received", "2"));
    EXPECT_EQ(status(box_b)["last_mt_status"], "1");
    EXPECT_NE(read_file("/tmp/a.prom").find("sbdmodem_sent{imei=\"" + imei_a + "\"} 2\n"), std::string::npos);
    EXPECT_NE(read_file("/tmp/a.prom").find("sbdmodem_state{imei=\"" + imei_a + "\",state=\"idle\"} 1\n"),
              std::string::npos);
}

// MT messages queued at the gateway: one ring alert, then sessions back to
// back until the queue is empty, each message stored in order.
TEST_F(Modem, DrainsTheMtQueueInOrder) {
    start_sim({box_a});
    for (const char *hex : {"6f6e65", "74776f", "7468726565"})
        ASSERT_EQ(control("mt " + imei_a + " " + hex), "ok");
    auto a = start_modem(box_a);
    // No ring was pending at start-up: the next alert starts the drain.
    ASSERT_TRUE(wait_status(box_a, "state", "idle")) << a->err();
    ASSERT_EQ(control("ring " + imei_a), "ok");
    ASSERT_TRUE(eventually([&] { return contents(box_a.inbox()).size() == 3; })) << a->err();
    EXPECT_EQ(contents(box_a.inbox()), (Strings{"one", "two", "three"}));
    EXPECT_TRUE(a->wait_for(Stream::err, "AT+SBDIXA: MO status 0"));
    EXPECT_TRUE(a->wait_for(Stream::err, "MT queued 0"));
}

// Each class of MO status: a failure leaves the file and tries again later;
// the message reaches the gateway exactly once in the end.
TEST_F(Modem, SessionResultClasses) {
    start_sim({box_a});
    auto a = start_modem(box_a);
    struct Case {
        std::string fault;   // control line before the message
        std::string record;  // what sbdmodem says about the pause
    };
    const Case cases[] = {
        {"fail " + imei_a + " 13 2", "session failed: next try in"},
        {"fail " + imei_a + " 36", "the gateway asks to try later: no session for 1 s"},
        // Simulated seconds at 20 times speed; the hold is bounded by the
        // back-off cap (1 s).
        {"loe " + imei_a + " 40", "traffic management period: no session for 1 s"},
        {"service " + imei_a + " 0 20", "no network service"},
        {"fail " + imei_a + " 99", "session failed"},
    };
    size_t n = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(control(c.fault), "ok") << c.fault;
        std::string data = "message " + std::to_string(++n);
        char name[32];
        snprintf(name, sizeof name, "%010zu.sbd", n);
        put_mo(box_a, name, data);
        ASSERT_TRUE(eventually([&] { return recorded(imei_a).size() == n; })) << c.fault << "\n" << a->err();
        EXPECT_EQ(recorded(imei_a).back(), data) << c.fault;
        EXPECT_TRUE(a->wait_for(Stream::err, c.record)) << c.fault;
        ASSERT_TRUE(eventually([&] { return list_dir(box_a.outbox()).empty(); })) << c.fault;
    }
    ASSERT_TRUE(wait_status(box_a, "sent", "5"));
    EXPECT_GE(std::stoi(status(box_a)["failed_sessions"]), 6);
}

// A checksum spoiled on the line is never stored: the buffer is read again.
TEST_F(Modem, BadMtChecksumIsReadAgain) {
    start_sim({box_a});
    auto a = start_modem(box_a);
    ASSERT_TRUE(wait_status(box_a, "state", "idle")) << a->err();
    ASSERT_EQ(control("badmt " + imei_a + " 2"), "ok");
    ASSERT_EQ(control("mt " + imei_a + " 696e74616374"), "ok");
    ASSERT_TRUE(eventually([&] { return !list_dir(box_a.inbox()).empty(); })) << a->err();
    EXPECT_EQ(contents(box_a.inbox()), Strings{"intact"});
    EXPECT_TRUE(a->wait_for(Stream::err, "bad checksum on the line, reading it again"));
    EXPECT_TRUE(eventually([&] { return control("stats " + imei_a).find(" rb=3 ") != std::string::npos; }))
        << control("stats " + imei_a);
}

// A message the transceiver refuses (write result 3), and messages over
// --max-mo or empty, go to rejected/ with a record; the queue moves on.
TEST_F(Modem, RefusedMessagesAreMovedAside) {
    start_sim({box_a}, {"max=10"});
    auto a = start_modem(box_a, {"--max-mo", "20"});
    put_mo(box_a, "0000000001.sbd", std::string(15, 'x'));  // over the transceiver's 10
    put_mo(box_a, "0000000002.sbd", std::string(21, 'y'));  // over --max-mo
    put_mo(box_a, "0000000003.sbd", "");
    put_mo(box_a, "0000000004.sbd", "fits");
    ASSERT_TRUE(eventually([&] { return recorded(imei_a).size() == 1; })) << a->err();
    EXPECT_EQ(recorded(imei_a), Strings{"fits"});
    ASSERT_TRUE(eventually([&] { return list_dir(box_a.rejected()).size() == 3; })) << a->err();
    EXPECT_EQ(contents(box_a.rejected()), (Strings{std::string(15, 'x'), std::string(21, 'y'), ""}));
    EXPECT_TRUE(list_dir(box_a.outbox()).empty());
    EXPECT_TRUE(a->wait_for(Stream::err, "the transceiver refuses 15 bytes"));
    EXPECT_TRUE(a->wait_for(Stream::err, "(21 bytes) larger than --max-mo: moved to /tmp/a/rejected/0000000002.sbd"));
    EXPECT_TRUE(a->wait_for(Stream::err, "(0 bytes) empty: moved to"));
}

// Models differ: echo off, numeric results, no spaces in information lines,
// only the core command set. MO out and MT in work on each.
TEST_F(Modem, EveryTransceiverModel) {
    const std::vector<std::string> models[] = {{"noecho"}, {"numeric"}, {"nospace", "noecho", "numeric"}, {"core"}};
    int n = 0;
    for (const auto &flags : models) {
        std::string name;
        for (const auto &f : flags)
            name += f + " ";
        n++;
        const Box x{"x" + std::to_string(n), "30000000000010" + std::to_string(n)};
        const Box y{"y" + std::to_string(n), "30000000000020" + std::to_string(n)};
        make_dirs(x);
        make_dirs(y);
        start_sim({x, y}, flags);
        auto a = start_modem(x);
        auto b = start_modem(y);
        // Ring alerts reach only a transceiver whose alerts are on.
        ASSERT_TRUE(wait_status(x, "state", "idle")) << name << a->err();
        ASSERT_TRUE(wait_status(y, "state", "idle")) << name << b->err();
        put_mo(x, "0000000001.sbd", "to y");
        put_mo(y, "0000000001.sbd", "to x");
        EXPECT_TRUE(eventually([&] { return contents(y.inbox()) == Strings{"to y"}; }))
            << name << a->err() << b->err();
        EXPECT_TRUE(eventually([&] { return contents(x.inbox()) == Strings{"to x"}; }))
            << name << a->err() << b->err();
        EXPECT_EQ(status(x)["imei"], x.imei) << name;
        EXPECT_EQ(a->stop(), 0) << name;
        EXPECT_EQ(b->stop(), 0) << name;
        EXPECT_EQ(sim_->stop(), 0) << name;
        sim_.reset();
    }
}

}  // namespace
