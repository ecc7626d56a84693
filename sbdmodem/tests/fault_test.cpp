// SPDX-License-Identifier: Apache-2.0
// Faults of the line, the transceiver and the process: whatever happens,
// every MO message reaches the gateway and every MT message the inbox.
#include "modem_fixture.h"

#include <algorithm>
#include <csignal>
#include <random>

using namespace testkit;
using namespace modemtest;

namespace {

using Strings = std::vector<std::string>;

std::string name_of(size_t n) {
    char name[32];
    snprintf(name, sizeof name, "%010zu.sbd", n);
    return name;
}

std::string hex_of(const std::string &text) {
    std::string hex;
    char two[3];
    for (unsigned char c : text) {
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex;
}

// Each fault injected before a message in each direction: both arrive, once.
TEST_F(Modem, FaultsLoseNothing) {
    start_sim({box_a});
    auto a = start_modem(box_a);
    ASSERT_TRUE(wait_status(box_a, "state", "idle")) << a->err();
    const std::string faults[] = {
        "garbage " + imei_a + " 40",  // noise while idle
        "drop " + imei_a + " 3",      // replies lost: time-outs, the session's outcome asked for
        "reboot " + imei_a + " 2",    // silent, then a banner and power-up settings
        "slow " + imei_a + " 3",      // a session of three (simulated) seconds
        "signal " + imei_a + " 0",
    };
    Strings mo, mt;
    for (const std::string &fault : faults) {
        ASSERT_EQ(control(fault), "ok") << fault;
        mo.push_back("mo after " + fault);
        mt.push_back("mt after " + fault);
        put_mo(box_a, name_of(mo.size()), mo.back());
        ASSERT_EQ(control("mt " + imei_a + " " + hex_of(mt.back())), "ok");
        ASSERT_TRUE(eventually([&] { return recorded(imei_a).size() >= mo.size(); })) << fault << "\n" << a->err();
        ASSERT_TRUE(eventually([&] { return contents(box_a.inbox()).size() >= mt.size(); }))
            << fault << "\n" << a->err();
    }
    EXPECT_EQ(recorded(imei_a), mo);
    EXPECT_EQ(contents(box_a.inbox()), mt);
    EXPECT_TRUE(list_dir(box_a.outbox()).empty());
    EXPECT_TRUE(a->running());
}

// SIGKILL at random moments while messages flow both ways. No message is
// lost; an MO message is sent twice only when the kill fell between its
// session's start and its file's deletion, so at most once per kill.
TEST_F(Modem, KilledAtRandomMomentsLosesNothing) {
    start_sim({box_a});
    std::mt19937 rng(testing::UnitTest::GetInstance()->random_seed());
    std::uniform_int_distribution<int> pause_ms(0, 400);
    const size_t rounds = 12;
    Strings mo, mt;
    auto a = start_modem(box_a);
    for (size_t i = 1; i <= rounds; i++) {
        mo.push_back("mo " + std::to_string(i));
        mt.push_back("mt " + std::to_string(i));
        put_mo(box_a, name_of(i), mo.back());
        ASSERT_EQ(control("mt " + imei_a + " " + hex_of(mt.back())), "ok");
        std::this_thread::sleep_for(Duration(pause_ms(rng)));  // the random moment of the kill
        a->signal(SIGKILL);
        ASSERT_TRUE(a->wait_exit().has_value());
        a = start_modem(box_a);
    }
    ASSERT_TRUE(eventually([&] { return list_dir(box_a.outbox()).empty(); }, Duration(30000))) << a->err();
    ASSERT_TRUE(eventually([&] { return control("stats " + imei_a).find(" mt_queued=0 ") != std::string::npos; },
                           Duration(30000)))
        << control("stats " + imei_a) << a->err();
    ASSERT_TRUE(eventually([&] { return status(box_a)["state"] == "idle"; })) << a->err();

    // Every message at least once, in order of first arrival, and at most
    // one extra per kill.
    auto check = [&](const Strings &got, const Strings &sent, const char *what) {
        Strings unique;
        for (const auto &m : got)
            if (std::find(unique.begin(), unique.end(), m) == unique.end())
                unique.push_back(m);
        EXPECT_EQ(unique, sent) << what;
        EXPECT_LE(got.size(), sent.size() + rounds) << what;
    };
    check(recorded(imei_a), mo, "MO at the gateway");
    check(contents(box_a.inbox()), mt, "MT in the inbox");
}

// An unplugged adapter: the port is closed and its lock released, the status
// says so, and once it is back the queued message goes.
TEST_F(Modem, UnpluggedAndReplugged) {
    start_sim({box_a});
    auto a = start_modem(box_a);
    ASSERT_TRUE(wait_status(box_a, "state", "idle")) << a->err();
    ASSERT_EQ(list_dir("/var/lock").size(), 1u);
    ASSERT_EQ(control("unplug " + imei_a), "ok");
    ASSERT_TRUE(wait_status(box_a, "state", "no-transceiver")) << a->err();
    EXPECT_TRUE(list_dir("/var/lock").empty());
    put_mo(box_a, name_of(1), "while unplugged");
    ASSERT_EQ(control("plug " + imei_a), "ok");
    ASSERT_TRUE(eventually([&] { return recorded(imei_a) == Strings{"while unplugged"}; })) << a->err();
    EXPECT_TRUE(a->wait_for(Stream::err, "closed:"));
}

// A port locked by another program is waited for, never taken.
TEST_F(Modem, WaitsForALockHeldByAnotherProgram) {
    start_sim({box_a});
    Process holder("/bin/sleep", {"60"});
    auto lock = run("ttywarden", {"-p", std::to_string(holder.pid()), "lock", box_a.tty()});
    ASSERT_EQ(lock.status, 0) << lock.out << lock.err;
    auto a = start_modem(box_a);
    put_mo(box_a, name_of(1), "after the lock");
    ASSERT_TRUE(a->wait_for(Stream::err, "is locked by process " + std::to_string(holder.pid()) + ": waiting"))
        << a->err();
    EXPECT_TRUE(wait_status(box_a, "state", "no-transceiver"));
    EXPECT_TRUE(recorded(imei_a).empty());
    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.wait_exit().has_value());
    // The dead holder's lock is stale: removed, taken, and the message goes.
    ASSERT_TRUE(eventually([&] { return recorded(imei_a) == Strings{"after the lock"}; })) << a->err();
}

// The daily budget: once spent, messages wait, and the status says so.
TEST_F(Modem, BudgetHoldsMessagesOnceSpent) {
    start_sim({box_a});
    auto a = start_modem(box_a, {"--budget", "2"});
    put_mo(box_a, name_of(1), "one");
    put_mo(box_a, name_of(2), "two");
    put_mo(box_a, name_of(3), "three");
    ASSERT_TRUE(eventually([&] { return recorded(imei_a).size() == 2; })) << a->err();
    ASSERT_TRUE(a->wait_for(Stream::err, "daily budget of 2 sessions spent")) << a->err();
    auto st = status(box_a);
    EXPECT_EQ(st["budget_left"], "0");
    EXPECT_EQ(st["queued_mo"], "1");
    EXPECT_EQ(list_dir(box_a.outbox()), Strings{name_of(3)});
    EXPECT_EQ(recorded(imei_a), (Strings{"one", "two"}));
    // Waiting for the next day, it sleeps.
    EXPECT_LT(cpu_time_during(a->pid(), Duration(500)).count(), 50);
}

}  // namespace
