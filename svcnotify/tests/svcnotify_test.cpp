// SPDX-License-Identifier: Apache-2.0
// What reaches the service manager's socket, and when nothing does.
#include "svcnotify.h"

#include "testkit.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testkit;
using namespace std::chrono_literals;

namespace {

class SvcNotify : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        manager_ = std::make_unique<NotifySocket>();
        setenv("NOTIFY_SOCKET", manager_->path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        manager_.reset();
        SandboxTest::TearDown();
    }
    // Nothing was sent: sd_notify sends before it returns, so a message would
    // be queued already.
    void expect_silence() { EXPECT_EQ(manager_->receive(0ms), std::nullopt); }

    std::unique_ptr<NotifySocket> manager_;
};

TEST_F(SvcNotify, ReadyAndStatusAreOneLineEach) {
    svc_ready("serving on port %d", 10101);
    EXPECT_EQ(manager_->receive(), "READY=1\nSTATUS=serving on port 10101");
    svc_status("first line\nsecond line");
    EXPECT_EQ(manager_->receive(), "STATUS=first line");
    svc_status("%s", std::string(1000, 'x').c_str());
    auto cut = manager_->receive();
    ASSERT_TRUE(cut);
    EXPECT_LT(cut->size(), 300u);
    EXPECT_EQ(cut->rfind("STATUS=xxx", 0), 0u);
}

TEST_F(SvcNotify, OutsideTheManagerNothingIsSent) {
    unsetenv("NOTIFY_SOCKET");
    svc_ready("serving");
    svc_status("still serving");
    svc_watchdog watchdog(0);
    EXPECT_EQ(watchdog.join(), -1);
    EXPECT_EQ(watchdog.wait_ms(), -1);
    watchdog.alive(0);
    expect_silence();
}

TEST_F(SvcNotify, PingsOnlyOnceEveryJoinedLoopWasAlive) {
    svc_watchdog watchdog(200000);  // pings at most every 20 ms
    EXPECT_EQ(watchdog.wait_ms(), 100);
    int worker = watchdog.join();
    int listener = watchdog.join();
    ASSERT_GE(worker, 0);
    ASSERT_GE(listener, 0);
    ASSERT_NE(worker, listener);
    std::this_thread::sleep_for(25ms);

    // A stuck listener: the busy worker alone sends nothing.
    for (int turn = 0; turn < 5; turn++) {
        watchdog.alive(worker);
        std::this_thread::sleep_for(10ms);
    }
    expect_silence();
    watchdog.alive(listener);
    EXPECT_EQ(manager_->receive(), "WATCHDOG=1");

    // Both alive again at once: too soon after the ping; once the gap has
    // passed, the next sign of life sends it.
    watchdog.alive(worker);
    watchdog.alive(listener);
    expect_silence();
    std::this_thread::sleep_for(25ms);
    watchdog.alive(listener);
    EXPECT_EQ(manager_->receive(), "WATCHDOG=1");

    // The ping starts a new round: the listener alone is not enough.
    std::this_thread::sleep_for(25ms);
    watchdog.alive(listener);
    expect_silence();
    watchdog.alive(worker);
    EXPECT_EQ(manager_->receive(), "WATCHDOG=1");
}

// The process's watchdog comes from the manager's environment, once per
// process: each row runs in a child of its own.
TEST_F(SvcNotify, ProcessWatchdogFollowsTheEnvironment) {
    struct Row {
        bool notify_socket;
        const char *usec;
        bool own_pid;
        int wait_ms;
    };
    constexpr Row rows[] = {
        {true, "60000000", true, 30000},
        {true, "60000000", false, -1},  // meant for another process
        {false, "60000000", true, -1},  // no manager to ping
        {true, nullptr, true, -1},
    };
    for (const Row &row : rows) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!row.notify_socket)
                unsetenv("NOTIFY_SOCKET");
            if (row.usec)
                setenv("WATCHDOG_USEC", row.usec, 1);
            setenv("WATCHDOG_PID", std::to_string(row.own_pid ? getpid() : 1).c_str(), 1);
            svc_watchdog &watchdog = svc_process_watchdog();
            bool joined = watchdog.join() >= 0;
            _exit(watchdog.wait_ms() == row.wait_ms && joined == (row.wait_ms > 0) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "NOTIFY_SOCKET " << row.notify_socket << " WATCHDOG_USEC " << (row.usec ? row.usec : "unset")
            << " own PID " << row.own_pid;
    }
}

}  // namespace
