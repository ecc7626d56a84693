// SPDX-License-Identifier: Apache-2.0
// lock --wait=n: the lock is taken once the lock file goes, an owner ends or
// its file turns stale; otherwise the run reports as a plain lock would.
#include "warden_fixture.h"

#include <chrono>

using namespace testkit;
using namespace warden_test;

namespace {

using Clock = std::chrono::steady_clock;

std::string pid_arg(pid_t pid) { return std::to_string(pid); }

// A run that waits with a debug record per wait, so the case can tell when
// it is waiting.
std::unique_ptr<Process> start_waiting(pid_t pid, const std::string &wait) {
    return start("ttywarden", {"-x", "7", "--wait=" + wait, "-p", pid_arg(pid), "lock", "/dev/ttyS0"});
}

bool waits(const Process &run) { return run.err().find("waiting up to") != std::string::npos; }

}  // namespace

class WardenWait : public Warden {};

TEST_F(WardenWait, ALockReleasedDuringTheWaitIsTakenAtOnce) {
    // The longest wait is past 2^31 milliseconds.
    for (const char *wait : {"30", "2147484"}) {
        SCOPED_TRACE(wait);
        pid_t holder = live_pid();
        pid_t waiter = live_pid();
        ASSERT_EQ(warden({"-p", pid_arg(holder), "lock", "/dev/ttyS0"}).status, 0);
        auto run = start_waiting(waiter, wait);
        ASSERT_TRUE(eventually([&] { return waits(*run); })) << run->err();

        // The removal itself wakes the run, not its once-a-second look.
        ASSERT_EQ(warden({"-p", pid_arg(holder), "unlock", lock_path}).status, 0);
        EXPECT_EQ(run->wait_exit(), 0) << run->err();
        run->wait_output_closed();
        EXPECT_NE(run->err().find("lockfile_lock_waiting: /var/lock/LCK..ttyS0 went away\n"), std::string::npos)
            << run->err();
        EXPECT_EQ(run->out(), "SUCCESS,owner=" + pid_arg(waiter) + device_tail + "\n");
        EXPECT_EQ(read_file(lock_path), pid_text(waiter));
        unlink(lock_path);
    }
}

// A dead owner's file dated weeks ahead (the clock stepped back since) is
// looked at once a second, not in a tight loop.
TEST_F(WardenWait, AFileDatedWeeksAheadIsLookedAtOnceASecond) {
    write_file(lock_path, pid_text(dead_pid()));
    set_age(lock_path, -30 * 86400);
    auto run = start_waiting(live_pid(), "1");
    EXPECT_EQ(run->wait_exit(), 10) << run->err();
    run->wait_output_closed();
    size_t waits = 0;
    for (size_t at = run->err().find("waiting up to"); at != std::string::npos; at = run->err().find("waiting up to", at + 1))
        waits++;
    EXPECT_GE(waits, 1u);
    EXPECT_LE(waits, 3u) << run->err().substr(0, 2000);
}

TEST_F(WardenWait, ALockHeldPastTheWaitReportsAsAPlainLock) {
    pid_t holder = live_pid();
    pid_t waiter = live_pid();
    ASSERT_EQ(warden({"-p", pid_arg(holder), "lock", "/dev/ttyS0"}).status, 0);
    auto plain = warden({"-p", pid_arg(waiter), "lock", "/dev/ttyS0"});
    auto started = Clock::now();
    auto waited = warden({"--wait=1", "-p", pid_arg(waiter), "lock", "/dev/ttyS0"});
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_EQ(waited.status, 1);
    EXPECT_EQ(waited.out, plain.out);
    EXPECT_EQ(waited.err, plain.err);
    EXPECT_EQ(read_file(lock_path), pid_text(holder));

    // --wait 0 is a plain lock.
    auto zero = warden({"-w", "0", "-p", pid_arg(waiter), "lock", "/dev/ttyS0"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.out, plain.out);
}

TEST_F(WardenWait, AnOwnerThatDiesOrAFileThatTurnsStaleDuringTheWait) {
    pid_t waiter = live_pid();
    // An owner that ends while the run waits; its file is old already.
    auto holder = std::make_unique<Process>("/bin/sleep", std::vector<std::string>{"600"});
    pid_t holder_pid = holder->pid();
    write_file(lock_path, pid_text(holder_pid));
    set_age(lock_path, 10);
    auto run = start_waiting(waiter, "30");
    ASSERT_TRUE(eventually([&] { return waits(*run); })) << run->err();
    holder->stop();
    EXPECT_EQ(run->wait_exit(), 0) << run->err();
    run->wait_output_closed();
    EXPECT_NE(run->err().find("lockfile_lock_waiting: owner " + pid_arg(holder_pid) + " of /var/lock/LCK..ttyS0 ended\n"),
              std::string::npos)
        << run->err();
    EXPECT_EQ(run->out(), "SUCCESS,owner=" + pid_arg(waiter) + ",stale_pid=" + pid_arg(holder_pid) + device_tail + "\n");

    // A dead owner's file too recent to remove: taken once old enough.
    pid_t dead = dead_pid();
    write_file(lock_path, pid_text(dead));
    auto plain = warden({"-s", "2", "-p", pid_arg(waiter), "lock", "/dev/ttyS0"});
    EXPECT_EQ(plain.status, 10) << plain.out;
    auto waited = warden({"-s", "2", "--wait=10", "-p", pid_arg(waiter), "lock", "/dev/ttyS0"});
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.out, "SUCCESS,owner=" + pid_arg(waiter) + ",stale_pid=" + pid_arg(dead) + device_tail + "\n");
    EXPECT_EQ(read_file(lock_path), pid_text(waiter));
}

TEST_F(WardenWait, RunsWaitingOnOneDeviceGetItOneAfterTheOther) {
    constexpr int waiting = 6;
    pid_t holder = live_pid();
    ASSERT_EQ(warden({"-p", pid_arg(holder), "lock", "/dev/ttyS0"}).status, 0);
    std::vector<pid_t> owners;
    std::vector<std::unique_ptr<Process>> runs;
    for (int i = 0; i < waiting; i++) {
        owners.push_back(live_pid());
        runs.push_back(start_waiting(owners.back(), "60"));
    }
    for (auto &run : runs)
        ASSERT_TRUE(eventually([&] { return waits(*run); })) << run->err();

    auto ended = [&] {
        std::vector<int> done;
        for (int i = 0; i < waiting; i++)
            if (!runs[i]->running())
                done.push_back(i);
        return done;
    };
    pid_t current = holder;
    for (int taken = 1; taken <= waiting; taken++) {
        ASSERT_EQ(warden({"-p", pid_arg(current), "unlock", lock_path}).status, 0);
        ASSERT_TRUE(eventually([&] { return ended().size() >= static_cast<size_t>(taken); }));
        // Exactly one more run holds the lock, and the file names it.
        std::vector<int> done = ended();
        ASSERT_EQ(done.size(), static_cast<size_t>(taken));
        std::string content = read_file(lock_path);
        int winner = -1;
        for (int i : done)
            if (content == pid_text(owners[i]))
                winner = i;
        ASSERT_GE(winner, 0) << content;
        EXPECT_EQ(runs[winner]->wait_exit(), 0);
        runs[winner]->wait_output_closed();
        EXPECT_EQ(runs[winner]->out(), "SUCCESS,owner=" + pid_arg(owners[winner]) + device_tail + "\n");
        current = owners[winner];
    }
}
