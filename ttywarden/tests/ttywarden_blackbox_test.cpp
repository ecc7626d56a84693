// SPDX-License-Identifier: Apache-2.0
// ttywarden run as scripts run it: result line, records on standard error,
// exit status and the lock files left behind, in a private /var/lock and /dev.
#include "warden_fixture.h"

#include <cerrno>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>

using namespace testkit;
using namespace warden_test;

namespace {

// A path that cannot be read gives a zeroed struct instead of an error, so a missing lock file
// shows up as mode 0 in the permission check.
struct stat stat_of(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

}  // namespace

// Adds nothing to the fixture; it gives the tests of lock, unlock and is-locked a suite name of
// their own.
class WardenLock : public Warden {};

TEST_F(WardenLock, TakesTheDeviceLockAndReleasesIt) {
    pid_t owner = live_pid();
    std::string pid = std::to_string(owner);
    // The PID passed is a live process but not ttywarden's parent, so the lock is granted with a
    // notice on standard error. Passing 1, as later tests do, brings no such notice.
    auto r = warden({"-p", pid, "lock", "/dev/ttyS0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "SUCCESS,owner=" + pid + device_tail + "\n");
    EXPECT_EQ(r.err, "check_pid: The supplied PID is not the parent of this process, but continuing anyway\n\n");
    EXPECT_EQ(read_file(lock_path), pid_text(owner));
    // The mask drops the file type bits that st_mode also carries, leaving just the permissions to
    // compare.
    EXPECT_EQ(stat_of(lock_path).st_mode & 0777, 0644u);
    EXPECT_EQ(list_dir("/var/lock"), std::vector<std::string>{"LCK..ttyS0"});  // no temporary left

    // The caller's own lock again: SUCCESS, and the file is not rewritten.
    set_age(lock_path, 100);
    // A replaced file would have another inode, and one rewritten in place a newer mtime. Ageing
    // it by 100 s first makes a rewrite visible, since st_mtime counts whole seconds and the two
    // runs may fall within the same one.
    struct stat before = stat_of(lock_path);
    // The long option and the upper-case action must behave exactly as -p and lock did above.
    r = warden({"--pid", pid, "LOCK", "/dev/ttyS0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "SUCCESS,owner=" + pid + device_tail + "\n");
    struct stat after = stat_of(lock_path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);

    // Unlock is given the lock file, not the device, so its result line has no dev field.
    r = warden({"-p", pid, "unlock", lock_path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "SUCCESS,owner=" + pid + ",lockfile=" + real_lock_path() + "\n");
    EXPECT_FALSE(file_exists(lock_path));
}

// The lock name is built after symbolic links are followed, with the slash below /dev turned into
// an underscore: /dev/gsm leads to /dev/usb/tty0, which gives LCK..usb_tty0. Two names for one
// line therefore meet at the same lock file.
TEST_F(WardenLock, NamesComeFromTheResolvedDevicePath) {
    ASSERT_EQ(symlink("/dev/ttyS0", "/tmp/modem"), 0);
    // A relative link target is resolved from the link's own directory, so this one means
    // /dev/usb/tty0.
    ASSERT_EQ(symlink("usb/tty0", "/dev/gsm"), 0);
    struct Case {
        const char *arg, *dev, *lockfile;
    } cases[] = {
        {"/dev/ttyS0", "/dev/ttyS0", "/var/lock/LCK..ttyS0"},
        {"/tmp/modem", "/dev/ttyS0", "/var/lock/LCK..ttyS0"},
        {"/dev/usb/tty0", "/dev/usb/tty0", "/var/lock/LCK..usb_tty0"},
        {"/dev/gsm", "/dev/usb/tty0", "/var/lock/LCK..usb_tty0"},
    };
    for (const auto &c : cases) {
        auto r = warden({"-p", "1", "lock", c.arg});
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.out, std::string("SUCCESS,owner=1,dev=") + c.dev + ",lockfile=" + c.lockfile + "\n");
        EXPECT_EQ(r.err, "");  // PID 1 is the test, ttywarden's parent
        EXPECT_EQ(read_file(c.lockfile), pid_text(1));
        // Cases share lock names in pairs. A file left here would hold PID 1, the caller's own,
        // and the next case would print the same SUCCESS without having created anything.
        unlink(c.lockfile);
    }
    unlink("/dev/gsm");
}

// A live owner other than the --pid given blocks both lock and unlock. Each reports that owner
// with errno 17 (EEXIST) and leaves the file as it was.
TEST_F(WardenLock, ALiveForeignOwnerKeepsTheLock) {
    std::string other = std::to_string(live_pid());
    write_file(lock_path, pid_text(std::stoi(other)));
    auto r = warden({"-p", "1", "lock", "/dev/ttyS0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ALREADY_LOCKED,owner=" + other + device_tail + ",errno=17,err=File exists\n");
    EXPECT_EQ(read_file(lock_path), pid_text(std::stoi(other)));

    r = warden({"-p", "1", "unlock", lock_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ALREADY_LOCKED,owner=" + other + ",lockfile=" + real_lock_path() + ",errno=17,err=File exists\n");
    EXPECT_TRUE(file_exists(lock_path));
}

// The file goes once its age is no longer below --stalesecs, which is 4 by default: age 2 is
// refused and age 4 is removed. An age of 10 is still refused when the option raises the limit to
// 30.
TEST_F(WardenLock, ADeadOwnersFileIsRemovedOnlyOnceOldEnough) {
    pid_t dead = dead_pid();
    std::string d = std::to_string(dead);
    struct Case {
        // Seconds since the last change. A negative age puts the mtime in the future, which counts
        // as too recent even with a limit of 0.
        long age;
        std::vector<std::string> options;
        int status;
        std::string out;
        std::string err;  // at level 5; "@" is the age
    } cases[] = {
        {2, {}, 10, "STALE_BUT_RECENT,owner=" + d + device_tail + "\n",
         "lockfile_open: Lockfile \"/var/lock/LCK..ttyS0\" appears stale, but was modified too recently to "
         "remove (mtime is @ seconds ago, --stalesecs is 4).\n"},
        {-100, {"-s", "0"}, 10, "STALE_BUT_RECENT,owner=" + d + device_tail + "\n",
         "lockfile_open: Lockfile \"/var/lock/LCK..ttyS0\" appears stale, but was modified too recently to "
         "remove (mtime is @ seconds ago, --stalesecs is 0).\n"},
        {4, {}, 0, "SUCCESS,owner=1,stale_pid=" + d + device_tail + "\n",
         "lockfile_open: Removed stale lockfile /var/lock/LCK..ttyS0, pid = " + d + "\n"},
        {10, {"--stalesecs", "30"}, 10, "STALE_BUT_RECENT,owner=" + d + device_tail + "\n",
         "lockfile_open: Lockfile \"/var/lock/LCK..ttyS0\" appears stale, but was modified too recently to "
         "remove (mtime is @ seconds ago, --stalesecs is 30).\n"},
    };
    for (const auto &c : cases) {
        write_file(lock_path, pid_text(dead));
        // Taken before the file is aged, and compared with the clock after the run, so that the
        // difference covers the whole time in which the age could grow.
        time_t aged_at = time(nullptr);
        set_age(lock_path, c.age);
        // Level 5 brings out the removal record, which the default level does not show, and also
        // the starting line that with_age() expects first.
        std::vector<std::string> args = {"-x", "5", "-p", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"lock", "/dev/ttyS0"});
        auto r = warden(args);
        long seconds_passed = static_cast<long>(time(nullptr) - aged_at);
        SCOPED_TRACE(c.age);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // Builds the whole expected standard error for one candidate age. The removal case has no
        // "@" in its text, so there each candidate gives the same string.
        auto with_age = [&](long age) {
            std::string text = "main: Starting ttywarden with log level 5\n" + c.err;
            if (auto at = text.find('@'); at != std::string::npos)
                text.replace(at, 1, std::to_string(age));
            return text;
        };
        // The age seen is the one set, plus the seconds that passed before
        // the run looked (more than one on a loaded machine).
        bool age_matches = false;
        // With an age of 2 and one second passed, this tries 2, 3 and 4; the last is a second of
        // slack.
        for (long age = c.age; age <= c.age + seconds_passed + 1; age++)
            age_matches = age_matches || r.err == with_age(age);
        EXPECT_TRUE(age_matches) << r.err;
        // A granted lock now holds PID 1, while a refused one must still hold the dead owner's
        // PID.
        EXPECT_EQ(read_file(lock_path), pid_text(c.status == 0 ? 1 : dead));
        unlink(lock_path);
    }
}

// Lock-file contents other than a live PID's text, as is-locked (no --pid)
// and unlock (with --pid) see them.
TEST_F(WardenLock, ContentForms) {
    std::string lf = real_lock_path("LCK..x");
    std::string binary_text = "123\n";  // four bytes: one binary PID, not 123
    int32_t binary_pid;
    // Copying the bytes gives the number in this machine's own byte order, as a binary PID in the
    // file would be read. On a little-endian machine "123\n" becomes 171127345, far above the
    // highest PID Linux hands out.
    memcpy(&binary_pid, binary_text.data(), 4);
    std::string b = std::to_string(binary_pid);
    int32_t minus_seven = -7, zero = 0;
    struct Case {
        std::string content;
        std::string record;  // what inspecting it logs
        // The start of each action's result line; the lockfile field is added when comparing.
        std::string is_locked, unlock;
    } cases[] = {
        {"", "lockfile_open: empty lockfile: " + lf + "\n", "SUCCESS", "RESULT_STALE"},
        {"hello\n", "lockfile_open: lockfile " + lf + " contains garbage or bad PID: 'hello\n'\n", "SUCCESS",
         "RESULT_STALE"},
        {"0000000000\n", "lockfile_open: lockfile " + lf + " contains garbage or bad PID: '0000000000\n'\n",
         "SUCCESS", "RESULT_STALE"},
        {"        -5\n", "lockfile_open: Invalid PID in lockfile: -5\n\n", "SUCCESS", "RESULT_STALE"},
        {std::string(reinterpret_cast<char *>(&minus_seven), 4), "lockfile_open: Invalid PID in lockfile: -7\n\n",
         "SUCCESS", "RESULT_STALE"},
        // A binary 0 equals the absent --pid: the caller's own; with --pid it is removed.
        {std::string(reinterpret_cast<char *>(&zero), 4), "", "SUCCESS", "RESULT_STALE"},
        // Too large for a PID: its owner is dead, and the file is old.
        {binary_text, "", "RESULT_STALE,stale_pid=" + b, "RESULT_STALE,stale_pid=" + b},
    };
    for (const auto &c : cases) {
        // Shown in hex because some contents are raw bytes, zeros among them.
        SCOPED_TRACE(to_hex(c.content));
        write_file("/var/lock/LCK..x", c.content);
        // Well past the default limit of 4 seconds, so the file's age cannot be what keeps it from
        // being removed.
        set_age("/var/lock/LCK..x", 60);
        auto r = warden({"is-locked", "/var/lock/LCK..x"});
        EXPECT_EQ(r.out, c.is_locked + ",lockfile=" + lf + "\n");
        EXPECT_EQ(r.err, c.record);
        // Is-locked removes the file just in the last case, where a PID could be read and its
        // owner is dead. Empty, garbled or invalid contents are reported as SUCCESS and the file
        // stays.
        bool removed = c.is_locked != "SUCCESS";
        EXPECT_EQ(file_exists("/var/lock/LCK..x"), !removed);
        // Put the file back, so that unlock meets the same contents and age.
        if (removed) {
            write_file("/var/lock/LCK..x", c.content);
            set_age("/var/lock/LCK..x", 60);
        }

        // With --pid, unlock treats each of these contents as stale: status 9, and the file is
        // gone afterwards.
        r = warden({"-p", "1", "unlock", "/var/lock/LCK..x"});
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, c.unlock + ",lockfile=" + lf + "\n");
        EXPECT_FALSE(file_exists("/var/lock/LCK..x"));
    }
}

TEST_F(WardenLock, IsLockedReportsEachState) {
    // Both files hold PID 1. Without --pid the lock belongs to someone else and gives status 1;
    // with -p 1 it is the caller's own and gives SUCCESS.
    write_file("/tmp/held", pid_text(1));
    write_file("/tmp/mine", pid_text(1));
    mkfifo("/tmp/fifo", 0644);
    // Opening a directory for writing fails with errno 21 (EISDIR), so this case ends in ERROR,
    // whereas the FIFO can be opened and is turned down for its type.
    mkdir("/tmp/dir", 0755);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"is-locked", "/tmp/none"}, 0, "SUCCESS\n", "lockfile_resolve: File \"/tmp/none\" does not exist.\n"},
        {{"is-locked", "/dev/ttyS0"}, 0, std::string("SUCCESS") + device_tail + "\n", ""},
        {{"Is-Locked", "/tmp/held"}, 1, "ALREADY_LOCKED,owner=1,lockfile=/tmp/held,errno=17,err=File exists\n", ""},
        {{"-p", "1", "is-locked", "/tmp/mine"}, 0, "SUCCESS,owner=1,lockfile=/tmp/mine\n", ""},
        {{"is-locked", "/tmp/fifo"}, 8, "NOT_REGULAR_FILE,lockfile=/tmp/fifo\n",
         "lockfile_open: lockfile /tmp/fifo not a regular file.\n"},
        {{"is-locked", "/tmp/dir"}, 11, "ERROR,lockfile=/tmp/dir,errno=21,err=Is a directory\n",
         "lockfile_open: open(\"/tmp/dir\", O_RDWR | O_NOCTTY): Is a directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = warden(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(file_exists("/tmp/held"));
}

TEST_F(WardenLock, AnAdvisoryLockHeldElsewhereIsReportedAfterThreeAttempts) {
    write_file(lock_path, pid_text(dead_pid()));
    set_age(lock_path, 60);
    // A flock() lock belongs to the open file description, so ttywarden's own open of the file
    // conflicts with this one. Closing the descriptor later releases it.
    int fd = open(lock_path, O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    // The file is stale and old enough to remove, yet while the advisory lock is held elsewhere
    // the run reports that instead, with errno 11 (EAGAIN).
    auto r = warden({"is-locked", "/dev/ttyS0"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, std::string("ALREADY_FLOCKED") + device_tail + ",errno=11,err=Resource temporarily unavailable\n");

    auto started = std::chrono::steady_clock::now();
    r = warden({"-p", "1", "lock", "/dev/ttyS0"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3));  // three 1 ms back-offs
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, std::string("ALREADY_FLOCKED") + device_tail + ",errno=11,err=Resource temporarily unavailable\n");

    close(fd);  // now the stale file can go
    r = warden({"-p", "1", "lock", "/dev/ttyS0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(lock_path), pid_text(1));
}

// Here the options are valid but the file name does not suit the action. The run prints
// USAGE_ERROR with status 7 and gives the reason before the help, unlike the command-line errors
// further down, which exit 0 with no result line.
TEST_F(WardenLock, ArgumentsTheActionRefuses) {
    write_file("/tmp/x", "");
    // The link makes the path given differ from the resolved one, so the record has to show both.
    ASSERT_EQ(symlink("/tmp/x", "/tmp/y"), 0);
    struct Case {
        std::vector<std::string> args;
        std::string record;
    } cases[] = {
        {{"-p", "1", "unlock", "/dev/ttyS0"},
         "lockfile_resolve: unlock action requires path to lock file, not a /dev device\n"},
        {{"-p", "1", "lock", "/tmp/y"},
         "lockfile_resolve: lock action expects path to device file in the dev file system mounted at /dev, but "
         "got '/tmp/y' (realpath '/tmp/x'). If you really want to create a lock file for /tmp/x, consider adding "
         "a --force option to this program.\n"},
        {{"-p", "1", "lock", ""}, "lockfile_resolve: Empty file name.  Nope.\n"},
        {{"is-locked", ""}, "lockfile_resolve: Empty file name.  Nope.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        auto r = warden(c.args);
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.out, "USAGE_ERROR\n");
        EXPECT_EQ(r.err, c.record + help_text());
    }
    EXPECT_EQ(list_dir("/var/lock"), std::vector<std::string>{});
}

// /tmp/f is a regular file, so nothing can lie below it and realpath() fails with ENOTDIR. A name
// that is merely missing is an ordinary answer for is-locked; this failure ends the run with no
// result line.
TEST_F(WardenLock, APathThatCannotBeResolvedEndsTheRun) {
    write_file("/tmp/f", "");
    auto r = warden({"-p", "1", "lock", "/tmp/f/x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lockfile_resolve: realpath(\"/tmp/f/x\"): Not a directory\n");
}

// Tests of option parsing, the PID check and logging, on the same unchanged fixture.
class WardenCommandLine : public Warden {};

TEST_F(WardenCommandLine, UsageErrorsPrintTheHelpOnceAndExitZero) {
    struct Case {
        std::vector<std::string> args;
        // What standard error holds ahead of the help text; empty where the help alone is printed.
        std::string before_help;
    } cases[] = {
        {{}, ""},
        {{"lock"}, ""},
        {{"monitor"}, ""},
        {{"-h"}, ""},
        {{"--help"}, ""},
        {{"-q"}, "ttywarden: invalid option -- 'q'\n"},
        {{"--help=fuck-off-you-pansy"}, "ttywarden: option '--help' doesn't allow an argument\n"},
        {{"-p"}, "ttywarden: option requires an argument -- 'p'\n"},
        {{"-p", "0", "lock", "/dev/ttyS0"}, "Bad PID: 0\n"},
        {{"--pid=abc", "lock", "/dev/ttyS0"}, "Bad PID: abc\n"},
        {{"-x", "8", "is-locked", "/dev/ttyS0"}, "--debug 8 out of range (0 - 7)\n"},
        {{"--debug-level", "-1", "is-locked", "/dev/ttyS0"}, "--debug -1 out of range (0 - 7)\n"},
        {{"-w", "-1", "lock", "/dev/ttyS0"}, "--wait -1 is invalid\n"},
        {{"-s", "-3", "lock", "/dev/ttyS0"}, "--stalesecs -3 is invalid\n"},
        {{"frob", "/dev/ttyS0"}, ""},
        {{"is-locked", "/dev/ttyS0", "/dev/usb/tty0"}, "main: This action requires exactly one lock file name.\n"},
        {{"-p", "1", "lock", "/dev/ttyS0", "/dev/usb/tty0"},
         "main: This action requires exactly one lock file name.\n"},
    };
    for (const auto &c : cases) {
        // Calling front() on an empty vector is undefined, and the first case has no arguments.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        auto r = warden(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.before_help + help_text());
    }
    // Several cases name a real device, and one also a valid PID, yet none may leave a lock
    // behind.
    EXPECT_EQ(list_dir("/var/lock"), std::vector<std::string>{});

    // The help shows the name the program was started under, not a fixed one.
    auto named = run("ttywarden", {"-h"}, {.argv0 = "/usr/bin/tw"});
    EXPECT_EQ(named.err, help_text("/usr/bin/tw"));
}

// A missing --pid is a usage error with status 7, while a well-formed PID without a process gives
// BAD_PID with status 2 and errno 2 (ENOENT). A malformed PID or 0 does not get this far: parsing
// rejects it with the help and status 0.
TEST_F(WardenCommandLine, PidCheckOfLockAndUnlock) {
    std::string dead = std::to_string(dead_pid());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"lock", "/dev/ttyS0"}, 7, "USAGE_ERROR\n", "check_pid: --pid required for lock and unlock\n\n" + help_text()},
        {{"unlock", lock_path}, 7, "USAGE_ERROR\n", "check_pid: --pid required for lock and unlock\n\n" + help_text()},
        {{"-p", dead, "lock", "/dev/ttyS0"}, 2, "BAD_PID,errno=2,err=No such file or directory\n",
         "check_pid: No such process: " + dead + "\n\n"},
        // The PID check comes before the file count.
        {{"-p", dead, "unlock", "a", "b"}, 2, "BAD_PID,errno=2,err=No such file or directory\n",
         "check_pid: No such process: " + dead + "\n\n"},
    };
    for (const auto &c : cases) {
        auto r = warden(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(file_exists(lock_path));
}

TEST_F(WardenCommandLine, OptionsThatOnlyChangeTheRecords) {
    auto r = warden({"-w", "5", "-x", "0", "-p", "1", "lock", "/dev/ttyS0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("SUCCESS,owner=1") + device_tail + "\n");
    EXPECT_EQ(r.err, "");  // a free lock is taken at once, --wait or not

    // Level 0 hides even errors; the last -x wins.
    r = warden({"-x", "7", "--debug-level=0", "is-locked", "/tmp/none"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    r = warden({"-x", "7", "is-locked", "/dev/ttyS0"});
    // The lock taken at the start of this test is still there with PID 1, and this run gives no
    // --pid, so it counts as held by another.
    EXPECT_EQ(r.status, 1);
    auto lines = split_lines(r.err);
    // Must stop the test on failure, because the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 8u) << r.err;
    EXPECT_EQ(lines[0], "main: Starting ttywarden with log level 7");
    EXPECT_EQ(lines[1], "main: Action: is-locked");
    EXPECT_EQ(lines[2], "main: file[0] '/dev/ttyS0'");
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test. The address after it changes between runs and is left out.
    EXPECT_EQ(lines[3].rfind("lockfile_dump: (struct lockfile *)0x0x", 0), 0u) << lines[3];
    EXPECT_EQ(lines[3].back(), '{');
    EXPECT_EQ(lines[4], "    arg:  '/dev/ttyS0'");
    EXPECT_EQ(lines[5], "    tty:  '/dev/ttyS0'");
    EXPECT_EQ(lines[6], "    name: '/var/lock/LCK..ttyS0'");
    EXPECT_EQ(lines[7], "}");
}

TEST_F(WardenCommandLine, MonitorIsNotImplemented) {
    auto r = warden({"monitor", "/dev/ttyS0"});
    // An exit status keeps eight bits, so this is -ENOSYS as the parent sees it: 256 - 38 = 218 on
    // Linux.
    EXPECT_EQ(r.status, 256 - ENOSYS);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "monitor not yet implemented\n");
}

TEST_F(WardenCommandLine, SystemLogEchoesToStandardErrorUnlessDaemonized) {
    // Is-locked reports an empty file but does not remove it, so the three runs below each log the
    // same record.
    write_file("/var/lock/LCK..x", "");
    std::string record = "lockfile_open: empty lockfile: " + real_lock_path("LCK..x");
    auto count = [](const std::string &text, const std::string &needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            n++;
        return n;
    };

    auto r = warden({"-l", "is-locked", "/var/lock/LCK..x"});
    EXPECT_EQ(r.status, 0);
    // Once as ttywarden's own record and once as the echo of the system log message.
    EXPECT_EQ(count(r.err, record), 2u) << r.err;
    auto logged = wait_for_syslog(record);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->message, record);
    EXPECT_EQ(logged->ident, "ttywarden");
    EXPECT_EQ(logged->facility, LOG_USER);
    EXPECT_EQ(logged->severity, LOG_WARNING);
    // The message must carry the PID of the ttywarden run; PID 1 is the test itself.
    EXPECT_GT(logged->pid, 1);

    // Without this, the record of the run before would satisfy the wait below.
    clear_syslog();
    // With -d the echo is gone and the record appears once on standard error, but it still reaches
    // the system log.
    r = warden({"-d", "--syslog", "is-locked", "/var/lock/LCK..x"});
    EXPECT_EQ(r.err, record + "\n");
    EXPECT_TRUE(wait_for_syslog(record));

    clear_syslog();
    // The later -L cancels -l, so the record goes to standard error alone.
    r = warden({"-l", "-L", "is-locked", "/var/lock/LCK..x"});
    EXPECT_EQ(r.err, record + "\n");
    EXPECT_TRUE(syslog_records().empty());
}
