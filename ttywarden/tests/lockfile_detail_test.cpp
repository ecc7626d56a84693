// SPDX-License-Identifier: Apache-2.0
// What one run records across its attempts, seen from inside, in the
// sandbox's private /var/lock.
#include "warden.h"
#include "warden_fixture.h"

#include "capture.h"

using namespace testkit;
using namespace warden_test;

// Runs the lock functions with the global detail and settings, as one program run would, on the
// lock file of /dev/ttyS0. SetUp builds on the Warden fixture, then installs a blank record and
// this process's PID. TearDown frees the record's strings and unhooks it from settings before the
// base fixture cleans up.
class WardenDetail : public Warden {
  protected:
    void SetUp() override {
        Warden::SetUp();
        detail = {};
        file_ = lockfile{};
        file_.arg = "/dev/ttyS0";
        settings.files = &file_;
        settings.nfiles = 1;
        settings.pid = getpid();
    }
    void TearDown() override {
        lockfile_clear(&file_);
        settings.files = nullptr;
        settings.nfiles = 0;
        Warden::TearDown();
    }
    std::string line(lock_result code) {
        char buf[512];
        format_result(buf, sizeof buf, code);
        return buf;
    }
    lockfile file_{};
};

TEST_F(WardenDetail, AStaleOwnerRemovedByOneAttemptStaysBesideTheNewOwner) {
    pid_t dead = dead_pid();
    write_file(lock_path, pid_text(dead));
    // 60 seconds is well past the default stalesecs of 4, so the dead owner's file may be removed.
    set_age(lock_path, 60);

    lock_result result = SUCCESS;
    stderr_of([&] { result = lockfile_lock(&file_, lock_params_of(settings), &detail); });
    EXPECT_EQ(result, SUCCESS);
    EXPECT_EQ(detail.owner, getpid());
    // The lock now belongs to this process, yet the removed PID must still be reported beside it.
    EXPECT_EQ(detail.stale_pid, dead);
    EXPECT_EQ(line(result), "SUCCESS,owner=" + std::to_string(getpid()) + ",stale_pid=" + std::to_string(dead) +
                                device_tail + "\n");
}

TEST_F(WardenDetail, InspectionFillsTheOwnerPlaceAndTheRecord) {
    pid_t other = live_pid();
    write_file(lock_path, pid_text(other));
    // lockfile_open works on the resolved path, so the name has to be filled in first.
    ASSERT_EQ(lockfile_resolve(&file_, MODE_IS_LOCKED, lock_params_of(settings)), SUCCESS);

    // -2 is neither a descriptor nor the -1 used for failure, so an untouched place would show.
    int fd = -2;
    pid_t owner = 0;
    EXPECT_EQ(lockfile_open(&file_, lock_params_of(settings), &detail, &fd, &owner), with_errno(ALREADY_LOCKED, EEXIST));
    EXPECT_EQ(owner, other);
    EXPECT_EQ(detail.owner, other);
    EXPECT_GE(fd, 0);
    close(fd);

    // Removing a garbage file clears the owner and records no stale PID.
    write_file(lock_path, "garbage\n");
    fd = -2;
    // owner and detail.owner still hold the live PID from the call above, so the zeros below prove
    // they are overwritten.
    stderr_of([&] { EXPECT_EQ(lockfile_open(&file_, lock_params_of(settings), &detail, &fd, &owner), RESULT_STALE); });
    EXPECT_EQ(owner, 0);
    EXPECT_EQ(detail.owner, 0);
    EXPECT_EQ(detail.stale_pid, 0);
    close(fd);

    // A missing file: the descriptor place is still written.
    fd = -2;
    // The owner place is optional; null is passed here.
    EXPECT_EQ(lockfile_open(&file_, lock_params_of(settings), &detail, &fd, nullptr), with_errno(FILE_NOT_FOUND, ENOENT));
    EXPECT_EQ(fd, -1);
}
