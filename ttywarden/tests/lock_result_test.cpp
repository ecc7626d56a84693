// SPDX-License-Identifier: Apache-2.0
// The result line, tested directly.
#include "warden.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks format_result and print_result by setting the globals they read, detail and settings, and
// comparing the whole line. SetUp and TearDown both reset detail, so no PID leaks from one test
// into the next. TearDown also drops settings.files, which may point at a record on a finished
// test's stack.
class WardenResultLine : public ::testing::Test {
  protected:
    void SetUp() override { detail = {}; }
    void TearDown() override {
        settings.nfiles = 0;
        settings.files = nullptr;
        detail = {};
    }
    static std::string line(lock_result code) {
        char buf[512];
        int len = format_result(buf, sizeof buf, code);
        // The returned length must match the terminated text, newline included.
        EXPECT_EQ(len, static_cast<int>(strlen(buf)));
        return buf;
    }
};

TEST_F(WardenResultLine, EveryTypeByName) {
    const char *names[] = {"SUCCESS",     "ALREADY_LOCKED",   "BAD_PID",      "PID_NOT_PARENT",
                           "FILE_NOT_FOUND", "ALREADY_FLOCKED", "NOT_OWNER",    "USAGE_ERROR",
                           "NOT_REGULAR_FILE", "RESULT_STALE",   "STALE_BUT_RECENT", "ERROR",
                           "(invalid result code)", "(invalid result code)", "(invalid result code)",
                           "(invalid result code)"};
    // Covers every value the four type bits can hold; 12 to 15 have no name and give the fallback
    // text. Shifting by 28 leaves the errno bits zero, so only the name is printed.
    for (unsigned type = 0; type < 16; type++)
        EXPECT_EQ(line(type << 28), std::string(names[type]) + "\n");
}

TEST_F(WardenResultLine, DetailsInTheirOrder) {
    // These arrays live on the stack, so f must not go through lockfile_clear, which frees both
    // pointers.
    char tty[] = "/dev/ttyS0", name[] = "/var/lock/LCK..ttyS0";
    lockfile f{};
    f.tty = tty;
    f.name = name;
    settings.files = &f;
    settings.nfiles = 1;
    struct Case {
        lock_detail found;
        lock_result code;
        const char *line;
    } cases[] = {
        {{1234, 0}, SUCCESS, "SUCCESS,owner=1234,dev=/dev/ttyS0,lockfile=/var/lock/LCK..ttyS0\n"},
        {{1234, 99}, SUCCESS, "SUCCESS,owner=1234,stale_pid=99,dev=/dev/ttyS0,lockfile=/var/lock/LCK..ttyS0\n"},
        {{0, 99}, RESULT_STALE, "RESULT_STALE,stale_pid=99,dev=/dev/ttyS0,lockfile=/var/lock/LCK..ttyS0\n"},
        {{77, 0}, with_errno(ALREADY_LOCKED, EEXIST),
         "ALREADY_LOCKED,owner=77,dev=/dev/ttyS0,lockfile=/var/lock/LCK..ttyS0,errno=17,err=File exists\n"},
        {{0, 0}, with_errno(ERROR, EACCES),
         "ERROR,dev=/dev/ttyS0,lockfile=/var/lock/LCK..ttyS0,errno=13,err=Permission denied\n"},
    };
    for (const auto &c : cases) {
        detail = c.found;
        EXPECT_EQ(line(c.code), c.line);
    }

    // Only the lock file (a path given for unlock), then no record at all.
    f.tty = nullptr;
    detail = {};
    EXPECT_EQ(line(with_errno(BAD_PID, ENOENT)),
              "BAD_PID,lockfile=/var/lock/LCK..ttyS0,errno=2,err=No such file or directory\n");
    // A count of 0 is enough to hide the record, although settings.files still points at f.
    settings.nfiles = 0;
    EXPECT_EQ(line(USAGE_ERROR), "USAGE_ERROR\n");
    // Returns only the type: ERROR is 11u << 28, and the EIO in the low bits is shifted away.
    EXPECT_EQ(print_result(with_errno(ERROR, EIO)), 11u);
}

}  // namespace
