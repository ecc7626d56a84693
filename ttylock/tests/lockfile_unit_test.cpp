// SPDX-License-Identifier: Apache-2.0
// Lock-file content and name resolution, tested directly.
#include "capture.h"
#include "ttylock.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Checks parse_lock_content on byte strings and lockfile_resolve on real paths; no lock is taken.
// The LockResolve fixture gives each test a temporary directory and a fresh record, and its
// resolve helper keeps the result while returning the log output, so message, result and record
// can be compared together. This configuration is shared by the fixture's tests through log_cfg.
// At LOG_WARNING a successful resolve writes nothing, which is why those cases expect an empty
// string.
log_config test_log = {LOG_WARNING, "ttylock", false, false, false, false};

// The length picks the form: exactly four bytes are copied as a native integer, any other non-zero
// length goes through atoi. So "abc", at three bytes, is garbage, and a textual zero is garbage
// too because atoi gives 0 for both, while a binary zero is still of kind pid.
TEST(LockContent, FormsOfTheBytesRead) {
    int32_t minus_two = -2, zero = 0, binary = 4321;
    struct Case {
        // A std::string with an explicit length holds the binary rows, whose zero bytes would end
        // a C string early.
        std::string bytes;
        content_kind kind;
        pid_t pid;
    } cases[] = {
        {"", content_kind::empty, 0},
        {"      1234\n", content_kind::pid, 1234},
        {"1234\n", content_kind::pid, 1234},
        {"42 trailing", content_kind::pid, 42},
        {"hello\n", content_kind::garbage, 0},
        {"0000000000\n", content_kind::garbage, 0},
        {"abc", content_kind::garbage, 0},
        {"        -5\n", content_kind::invalid, -5},
        {std::string(reinterpret_cast<char *>(&binary), 4), content_kind::pid, 4321},
        {std::string(reinterpret_cast<char *>(&zero), 4), content_kind::pid, 0},
        {std::string(reinterpret_cast<char *>(&minus_two), 4), content_kind::invalid, -2},
        // Four bytes are always the binary form, even when they read as text.
        {"123\n", content_kind::pid, std::endian::native == std::endian::little ? 0x0a333231 : 0x3132330a},
        {"-12\n", content_kind::pid, std::endian::native == std::endian::little ? 0x0a32312d : 0x2d31320a},
    };
    for (const auto &c : cases) {
        std::string text = c.bytes;  // the reader terminates what it read
        lock_content got = parse_lock_content(text.c_str(), text.size());
        EXPECT_EQ(got.kind, c.kind) << c.bytes;
        EXPECT_EQ(got.pid, c.pid) << c.bytes;
    }
}

class LockResolve : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ttywarden-unit.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        log_cfg = &test_log;
        // Set again for each test because the record dump test raises the shared level to
        // LOG_DEBUG.
        test_log.level = LOG_WARNING;
    }
    void TearDown() override {
        lockfile_clear(&f_);
        // Lists every name the tests create in the directory; a name a test did not create just
        // makes unlink fail. rmdir removes only an empty directory, so a new file in a test needs
        // an entry here.
        for (const char *name : {"/null", "/file", "/to-file"})
            unlink((dir_ + name).c_str());
        rmdir(dir_.c_str());
    }

    // Resolves `arg` for `mode`; returns the records it wrote.
    std::string resolve(const std::string &arg, lock_mode mode) {
        // The record only borrows its argument, so the copy lives in the fixture and stays valid
        // for later reads of f_ after this call returns.
        arg_ = arg;
        f_.arg = arg_.c_str();
        return testkit::stderr_of([&] { result_ = lockfile_resolve(&f_, mode, params_); });
    }
    // Building a std::string from a null pointer is undefined, so an unset field gets a visible
    // marker instead.
    std::string tty() const { return f_.tty ? f_.tty : "(unset)"; }
    std::string name() const { return f_.name ? f_.name : "(unset)"; }

    lock_params params_ = {"/var/lock", 0, 4};
    std::string dir_, arg_;
    // Zeroed, so that the clear at the start of the first resolve frees null pointers rather than
    // stray ones.
    lockfile f_{};
    lock_result result_ = ERROR;
};

TEST_F(LockResolve, DevicesGiveLockNamesInVarLock) {
    // A link outside /dev, to show that the resolved path decides, not the spelling of the
    // argument.
    ASSERT_EQ(symlink("/dev/null", (dir_ + "/null").c_str()), 0);
    struct Case {
        std::string arg;
        const char *tty, *name;
    } cases[] = {
        {"/dev/null", "/dev/null", "/var/lock/LCK..null"},
        {dir_ + "/null", "/dev/null", "/var/lock/LCK..null"},
        {"/dev/../dev/./null", "/dev/null", "/var/lock/LCK..null"},
        {"/dev/net/tun", "/dev/net/tun", "/var/lock/LCK..net_tun"},
    };
    for (const auto &c : cases) {
        if (access(c.arg.c_str(), F_OK) != 0)
            continue;  // a machine without /dev/net/tun; the sandbox tests have nested names too
        EXPECT_EQ(resolve(c.arg, MODE_LOCK), "") << c.arg;
        EXPECT_EQ(result_, SUCCESS);
        EXPECT_EQ(tty(), c.tty);
        EXPECT_EQ(name(), c.name);
        EXPECT_EQ(resolve(c.arg, MODE_IS_LOCKED), "");
        EXPECT_EQ(name(), c.name);
    }
    // Only the directory part may change; the name is built as a string, so neither lock directory
    // has to exist.
    params_.lock_dir = "/run/lock";
    EXPECT_EQ(resolve("/dev/null", MODE_LOCK), "");
    EXPECT_EQ(name(), "/run/lock/LCK..null");
}

TEST_F(LockResolve, OtherPathsAreTheLockFileItself) {
    ASSERT_EQ(close(creat((dir_ + "/file").c_str(), 0644)), 0);
    // The link target is relative and is looked up from the link's own directory, so the expected
    // name is the target's full path.
    ASSERT_EQ(symlink("file", (dir_ + "/to-file").c_str()), 0);
    for (lock_mode mode : {MODE_UNLOCK, MODE_IS_LOCKED}) {
        EXPECT_EQ(resolve(dir_ + "/to-file", mode), "");
        EXPECT_EQ(result_, SUCCESS);
        EXPECT_EQ(name(), dir_ + "/file");
        EXPECT_EQ(tty(), "(unset)");
    }
    // "/dev/" itself is no device.
    EXPECT_EQ(resolve("/dev/", MODE_IS_LOCKED), "");
    // realpath drops the trailing slash, and "/dev" no longer matches the "/dev/" prefix, so it is
    // taken as a lock file path.
    EXPECT_EQ(name(), "/dev");
}

TEST_F(LockResolve, RefusalsAndMissingFiles) {
    EXPECT_EQ(resolve("/dev/null", MODE_UNLOCK),
              "lockfile_resolve: unlock action requires path to lock file, not a /dev device\n");
    EXPECT_EQ(result_, USAGE_ERROR);
    EXPECT_EQ(name(), "(unset)");

    // "/" exists, so realpath succeeds and the refusal comes from the lock mode's demand for a
    // device.
    EXPECT_EQ(resolve("/", MODE_LOCK),
              "lockfile_resolve: lock action expects path to device file in the dev file system mounted at /dev, "
              "but got '/' (realpath '/'). If you really want to create a lock file for /, consider adding a "
              "--force option to this program.\n");
    EXPECT_EQ(result_, USAGE_ERROR);

    EXPECT_EQ(resolve("", MODE_IS_LOCKED), "lockfile_resolve: Empty file name.  Nope.\n");
    EXPECT_EQ(result_, USAGE_ERROR);

    std::string missing = dir_ + "/missing";
    EXPECT_EQ(resolve(missing, MODE_IS_LOCKED), "lockfile_resolve: File \"" + missing + "\" does not exist.\n");
    // Compares the whole value, so the errno stored beside the kind has to match as well.
    EXPECT_EQ(result_, with_errno(FILE_NOT_FOUND, ENOENT));
    EXPECT_EQ(name(), "(unset)");
}

TEST_F(LockResolve, OtherRealpathFailuresEndTheProgram) {
    // /dev/null is no directory, so the lookup fails with ENOTDIR instead of ENOENT. The call
    // bypasses the resolve helper, leaving stderr to EXPECT_EXIT, which runs the statement in a
    // child process and matches the message there.
    f_.arg = "/dev/null/x";
    EXPECT_EXIT(lockfile_resolve(&f_, MODE_LOCK, params_), ::testing::ExitedWithCode(1),
                "^lockfile_resolve: realpath\\(\"/dev/null/x\"\\): Not a directory\n$");
}

TEST_F(LockResolve, TheRecordDumpAtDebugLevel) {
    test_log.level = LOG_DEBUG;
    std::string records = resolve("/dev/null", MODE_LOCK);
    char address[32];
    // Formats the address with %p just as the dump does, so the comparison does not depend on how
    // the C library prints pointers.
    snprintf(address, sizeof address, "%p", static_cast<void *>(&f_));
    EXPECT_EQ(records, std::string("lockfile_dump: (struct lockfile *)0x") + address +
                           " {\n    arg:  '/dev/null'\n    tty:  '/dev/null'\n    name: '/var/lock/LCK..null'\n}\n");
    // "/" is not a device, so tty stays null and the dump shows it as an empty string.
    records = resolve("/", MODE_IS_LOCKED);
    EXPECT_NE(records.find("    tty:  ''\n    name: '/'\n"), std::string::npos) << records;
}

}  // namespace
