// SPDX-License-Identifier: Apache-2.0
// A daemon's tty lock in a lock directory of its own: one attempt to take it,
// the owner's PID when another process holds it, stale files removed, and a
// release that leaves other owners' locks alone.
#include "capture.h"
#include "ttylock.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exercises ttylock_take and ttylock_release on /dev/null with the lock file redirected to a fresh
// temporary directory. SetUp creates that directory and points the global log_cfg at test_log, so
// captured stderr can be compared. The tests then plant files with a chosen PID and age, call the
// lock functions through as(), and read the file back. TearDown deletes the one lock file first,
// because rmdir needs an empty directory.
log_config test_log = {LOG_WARNING, "ttylock", false, false, false, false};

std::string read_file(const std::string &path) {
    std::string text;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char buf[64];
        // One read of at most 64 bytes is enough for a PID line; a file that cannot be opened
        // gives an empty string.
        size_t n = fread(buf, 1, sizeof buf, f);
        text.assign(buf, n);
        fclose(f);
    }
    return text;
}

std::string pid_text(pid_t pid) {
    char text[16];
    // The PID is right-aligned in ten columns, so 1234 becomes six spaces, the digits and a
    // newline. These 11 bytes cannot be mistaken for the 4-byte binary form.
    snprintf(text, sizeof text, "%10d\n", pid);
    return text;
}

class DaemonLock : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ttylock-unit.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        lock_ = dir_ + "/LCK..null";
        log_cfg = &test_log;
        test_log.level = LOG_NOTICE;
    }
    void TearDown() override {
        unlink(lock_.c_str());
        rmdir(dir_.c_str());
    }
    lock_params as(pid_t pid) const { return {dir_.c_str(), pid, 4}; }
    void write_lock(const std::string &text, long age_secs) {
        FILE *f = fopen(lock_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
        timeval now;
        gettimeofday(&now, nullptr);
        timeval times[2] = {now, now};
        // Index 1 is the modification time, which staleness is measured from; the access time
        // stays at now.
        times[1].tv_sec -= age_secs;
        ASSERT_EQ(utimes(lock_.c_str(), times), 0);
    }
    static pid_t dead_pid() {
        pid_t child = fork();
        if (child == 0)
            _exit(0);
        // Reaping the child matters: a zombie would still count as an existing process.
        waitpid(child, nullptr, 0);
        return child;
    }

    std::string dir_, lock_;
};

TEST_F(DaemonLock, TakenOnceHeldAgainstOthersReleasedByItsOwner) {
    // The parent serves as a second PID that is alive without forking one.
    const pid_t me = getpid(), other = getppid();
    lock_detail found{};
    EXPECT_EQ(ttylock_take("/dev/null", as(me), &found), SUCCESS);
    EXPECT_EQ(found.owner, me);
    EXPECT_EQ(read_file(lock_), pid_text(me));
    // Taking it again is no fault.
    EXPECT_EQ(ttylock_take("/dev/null", as(me), &found), SUCCESS);

    found = {};
    EXPECT_EQ(ttylock_take("/dev/null", as(other), &found), with_errno(ALREADY_LOCKED, EEXIST));
    EXPECT_EQ(found.owner, me);
    EXPECT_EQ(ttylock_release("/dev/null", as(other)), with_errno(ALREADY_LOCKED, EEXIST));
    EXPECT_EQ(read_file(lock_), pid_text(me));

    EXPECT_EQ(ttylock_release("/dev/null", as(me)), SUCCESS);
    EXPECT_NE(access(lock_.c_str(), F_OK), 0);
    // The device still resolves, so this code comes from lockfile_remove_own finding no lock file.
    EXPECT_EQ(ttylock_release("/dev/null", as(me)), with_errno(FILE_NOT_FOUND, ENOENT));
}

TEST_F(DaemonLock, ADeadOwnersFileIsRemovedOnceOldEnough) {
    const pid_t dead = dead_pid();
    // An age of 1 second is below the 4 that as() sets, so the file must survive; the 60 used
    // later is above it.
    write_lock(pid_text(dead), 1);
    lock_detail found{};
    std::string records =
        testkit::stderr_of([&] { EXPECT_EQ(ttylock_take("/dev/null", as(getpid()), &found), STALE_BUT_RECENT); });
    EXPECT_NE(records.find("modified too recently to remove"), std::string::npos) << records;
    EXPECT_EQ(read_file(lock_), pid_text(dead));

    write_lock(pid_text(dead), 60);
    found = {};
    records = testkit::stderr_of([&] { EXPECT_EQ(ttylock_take("/dev/null", as(getpid()), &found), SUCCESS); });
    EXPECT_EQ(records, "lockfile_open: Removed stale lockfile " + lock_ + ", pid = " + std::to_string(dead) + "\n");
    EXPECT_EQ(found.owner, getpid());
    EXPECT_EQ(found.stale_pid, dead);
    EXPECT_EQ(read_file(lock_), pid_text(getpid()));
}

}  // namespace
