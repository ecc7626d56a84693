// Lock-file content, name resolution and the result line, tested directly.
#include "capture.h"
#include "warden.h"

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

// Tests three pieces directly: parse_lock_content on raw bytes, lockfile_resolve on device and
// plain paths, and format_result with print_result on prepared globals. The resolve tests share a
// fixture that keeps one lockfile record, captures stderr and works in a temporary directory. The
// result-line tests set detail and settings themselves and reset them afterwards.
TEST(WardenLockContent, FormsOfTheBytesRead) {
    // The binary cases are built from these integers in host order. A binary zero is reported as
    // kind pid with PID 0, whereas a text of zeros counts as garbage.
    int32_t minus_two = -2, zero = 0, binary = 4321;
    struct Case {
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
        // The size is passed separately because binary PIDs contain zero bytes: 4321 has two of
        // them, which would cut the text short.
        lock_content got = parse_lock_content(text.c_str(), text.size());
        EXPECT_EQ(got.kind, c.kind) << c.bytes;
        EXPECT_EQ(got.pid, c.pid) << c.bytes;
    }
}

// Holds one record that is resolved repeatedly, so the tests also show that a later call replaces
// or clears what an earlier one left in name and tty.
class WardenResolve : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ttywarden-unit.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The logger reads its level through this pointer, so a test can change settings.log.level
        // and affect the next call.
        log_cfg = &settings.log;
        settings.argv0 = "ttywarden";
        // Set anew for each test because the dump test raises it to LOG_DEBUG.
        settings.log.level = LOG_WARNING;
    }
    void TearDown() override {
        lockfile_clear(&f_);
        // These are the names the tests may create. Unlinking one that does not exist fails
        // harmlessly, but one left behind would make rmdir fail.
        for (const char *name : {"/null", "/file", "/to-file"})
            unlink((dir_ + name).c_str());
        rmdir(dir_.c_str());
    }

    // Resolves `arg` for `mode`; returns the records it wrote.
    std::string resolve(const std::string &arg, lock_mode mode) {
        // f_.arg is a bare pointer, so the text is copied into a member that outlives this call.
        arg_ = arg;
        f_.arg = arg_.c_str();
        return testkit::stderr_of([&] { result_ = lockfile_resolve(&f_, mode); });
    }
    // Substitutes a word for null, since a std::string must not be built from a null pointer.
    std::string tty() const { return f_.tty ? f_.tty : "(unset)"; }
    std::string name() const { return f_.name ? f_.name : "(unset)"; }

    std::string dir_, arg_;
    lockfile f_{};
    // Starts as a failure, so a result that was never stored cannot pass for SUCCESS.
    lock_result result_ = ERROR;
};

TEST_F(WardenResolve, DevicesGiveLockNamesInVarLock) {
    // The link lies outside /dev but points into it, so the lock name must come from the target
    // and not from the link's own path.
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
        // Empty text means that nothing was logged at LOG_WARNING. For /dev/net/tun the part after
        // /dev/ is net/tun, whose slash becomes an underscore.
        EXPECT_EQ(resolve(c.arg, MODE_LOCK), "") << c.arg;
        EXPECT_EQ(result_, SUCCESS);
        EXPECT_EQ(tty(), c.tty);
        EXPECT_EQ(name(), c.name);
        EXPECT_EQ(resolve(c.arg, MODE_IS_LOCKED), "");
        EXPECT_EQ(name(), c.name);
    }
}

TEST_F(WardenResolve, OtherPathsAreTheLockFileItself) {
    // close fails on the -1 of a failed creat, so this one assertion covers both calls.
    ASSERT_EQ(close(creat((dir_ + "/file").c_str(), 0644)), 0);
    // The target is relative and is looked up in the link's own directory.
    ASSERT_EQ(symlink("file", (dir_ + "/to-file").c_str()), 0);
    // MODE_LOCK is left out because it accepts only device paths.
    for (lock_mode mode : {MODE_UNLOCK, MODE_IS_LOCKED}) {
        EXPECT_EQ(resolve(dir_ + "/to-file", mode), "");
        EXPECT_EQ(result_, SUCCESS);
        EXPECT_EQ(name(), dir_ + "/file");
        EXPECT_EQ(tty(), "(unset)");
    }
    // "/dev/" itself is no device.
    EXPECT_EQ(resolve("/dev/", MODE_IS_LOCKED), "");
    // Resolving drops the trailing slash, and "/dev" no longer begins with "/dev/", so it is
    // treated as a plain path.
    EXPECT_EQ(name(), "/dev");
}

TEST_F(WardenResolve, RefusalsAndMissingFiles) {
    // Refusals print the help after their own message, so it is captured once here and appended to
    // the expected texts.
    std::string help = testkit::stderr_of([] { usage(); });
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    ASSERT_EQ(help.rfind("A utility for managing serial port lock files without race.\n", 0), 0u);

    EXPECT_EQ(resolve("/dev/null", MODE_UNLOCK),
              "lockfile_resolve: unlock action requires path to lock file, not a /dev device\n" + help);
    EXPECT_EQ(result_, USAGE_ERROR);
    // A refused call must leave no lock name behind.
    EXPECT_EQ(name(), "(unset)");

    EXPECT_EQ(resolve("/", MODE_LOCK),
              "lockfile_resolve: lock action expects path to device file in the dev file system mounted at /dev, "
              "but got '/' (realpath '/'). If you really want to create a lock file for /, consider adding a "
              "--force option to this program.\n" +
                  help);
    EXPECT_EQ(result_, USAGE_ERROR);

    EXPECT_EQ(resolve("", MODE_IS_LOCKED), "lockfile_resolve: Empty file name.  Nope.\n" + help);
    EXPECT_EQ(result_, USAGE_ERROR);

    std::string missing = dir_ + "/missing";
    // A missing file is reported without the help text, since it is not a usage mistake.
    EXPECT_EQ(resolve(missing, MODE_IS_LOCKED), "lockfile_resolve: File \"" + missing + "\" does not exist.\n");
    EXPECT_EQ(result_, with_errno(FILE_NOT_FOUND, ENOENT));
    EXPECT_EQ(name(), "(unset)");
}

TEST_F(WardenResolve, OtherRealpathFailuresEndTheProgram) {
    // /dev/null is not a directory, so looking up x beneath it fails with ENOTDIR instead of
    // ENOENT.
    f_.arg = "/dev/null/x";
    EXPECT_EXIT(lockfile_resolve(&f_, MODE_LOCK), ::testing::ExitedWithCode(1),
                "^lockfile_resolve: realpath\\(\"/dev/null/x\"\\): Not a directory\n$");
}

TEST_F(WardenResolve, TheRecordDumpAtDebugLevel) {
    settings.log.level = LOG_DEBUG;
    std::string records = resolve("/dev/null", MODE_LOCK);
    char address[32];
    // The dump contains the record's address, which varies between runs, so the expected text is
    // built from the same pointer.
    snprintf(address, sizeof address, "%p", static_cast<void *>(&f_));
    EXPECT_EQ(records, std::string("lockfile_dump: (struct lockfile *)0x") + address +
                           " {\n    arg:  '/dev/null'\n    tty:  '/dev/null'\n    name: '/var/lock/LCK..null'\n}\n");
    records = resolve("/", MODE_IS_LOCKED);
    // The earlier call had set tty to /dev/null; the empty value here shows that it was reset.
    EXPECT_NE(records.find("    tty:  ''\n    name: '/'\n"), std::string::npos) << records;
}

// Gives each result-line test an empty detail, and afterwards detaches the settings from any
// record that lived on the test's stack.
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
        // Checks that the length returned stops at the terminator.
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
    // Types 0 to 11 have names; 12 to 15 fit in the four bits but must give the fallback.
    for (unsigned type = 0; type < 16; type++)
        EXPECT_EQ(line(type << 28), std::string(names[type]) + "\n");
}

TEST_F(WardenResultLine, DetailsInTheirOrder) {
    char tty[] = "/dev/ttyS0", name[] = "/var/lock/LCK..ttyS0";
    lockfile f{};
    f.tty = tty;
    f.name = name;
    // format_result reads the record through settings, so both the pointer and the count must be
    // set.
    settings.files = &f;
    settings.nfiles = 1;
    struct Case {
        result_detail found;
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
        // Replaces both PIDs at once, so nothing carries over from the previous case.
        detail = c.found;
        EXPECT_EQ(line(c.code), c.line);
    }

    // Only the lock file (a path given for unlock), then no record at all.
    f.tty = nullptr;
    detail = {};
    EXPECT_EQ(line(with_errno(BAD_PID, ENOENT)),
              "BAD_PID,lockfile=/var/lock/LCK..ttyS0,errno=2,err=No such file or directory\n");
    // The record is ignored once the count is 0, leaving the bare type name.
    settings.nfiles = 0;
    EXPECT_EQ(line(USAGE_ERROR), "USAGE_ERROR\n");
    // The return value is the type number alone, 11 for ERROR, without the errno.
    EXPECT_EQ(print_result(with_errno(ERROR, EIO)), 11u);
}

}  // namespace
