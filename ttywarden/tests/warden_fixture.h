// SPDX-License-Identifier: Apache-2.0
// What the black-box tests of ttywarden share: device nodes in the private
// /dev, live and dead PIDs, lock-file ages, and the expected help text.
#pragma once

#include "testkit.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace warden_test {

// The help text as a user sees it, for the invocation name `argv0`.
inline std::string help_text(const std::string &argv0 = "ttywarden") {
    static const char *const lines[] = {
        "A utility for managing serial port lock files without race.",
        "",
        "USAGE",
        "\t@ [options] <action> <file> [<file>...]",
        "",
        "SYNOPSIS",
        "",
        "The purpose of this program is to be the sole, lightweight manager of TTY lock",
        "files. This mechanism will check for and remove stale locks and EVERY other",
        "process will leave them the fuck alone.",
        "",
        "The unfortunate exceptions to this are pppd and minicom. Neither use advisory",
        "locks (via flock(2)) when removing stale locks, and are thus racy.  However,",
        "minicom (currently) fails to resolve symlinks passed via -D <file> and so is",
        "completely fucking useless.",
        "",
        "NOTE: For a family-friendly version of this documentation, please run:",
        "\tttywarden --help=fuck-off-you-pansy",
        "",
        "ACTIONS",
        "\tlock\t\tAcquire a lock",
        "\tis-locked\tCheck for locked and not stale stale lock (and cleanup)",
        "\tunlock\t\tUnlock",
        "\tmonitor\t\tNot yet implemented",
        "",
        "OPTIONS",
        "\t-p, --pid\tid of (calling) process which will hold the lock",
        "\t-w, --wait=n\t(lock only) number of seconds to wait for a lock file",
        "\t\t\tto be removed.  If non-zero, will watch lockfile with",
        "\t\t\tinotify.\t\t\t\t(default 0)",
        "\t-s, --stalesecs=n\t\t\t\t\t(default 4)",
        "\t\t\tthe minimum number of seconds since lock file was",
        "\t\t\tmodified before it may be considered stale. See above",
        "\t\t\tfor information on why this is needed.",
        "\t-x, --debug-level=lvl\t\t\t\t\t(default 4)",
        "\t\t\tset debug level from 1-7",
        "\t-d, --daemonize\t(monitor only) daemonize \t\t(default off)",
        "\t-l, --syslog\t(monitor only) log to syslog\t\t(default off)",
        "\t-L, --no-syslog\t(monitor only) disable syslog",
        "\t-h, --help\tshow this help",
        "",
        "For a detailed behavioural description, see README.ttywarden",
    };
    static_assert(sizeof lines / sizeof lines[0] == 42);
    std::string text;
    for (const char *line : lines) {
        std::string l = line;
        if (auto at = l.find('@'); at != std::string::npos)
            l.replace(at, 1, argv0);
        text += l + "\n";
    }
    return text;
}

// The lock-file text ttywarden writes for `pid`.
inline std::string pid_text(pid_t pid) {
    char text[16];
    snprintf(text, sizeof text, "%10d\n", pid);
    return text;
}

// A PID that no process has: a child that has been reaped.
inline pid_t dead_pid() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Sets a file's modification time `seconds` before now (after now if negative).
inline void set_age(const std::string &path, long seconds) {
    timeval now;
    gettimeofday(&now, nullptr);
    timeval times[2] = {now, now};
    times[1].tv_sec -= seconds;
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// A character device node (any numbers will do: ttywarden never opens it).
inline void make_device(const std::string &path) {
    std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0755);
    unlink(path.c_str());
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0660, makedev(4, 70)), 0) << path;
}

// Sandbox cases with /dev/ttyS0 and /dev/usb/tty0 in the private /dev, and
// live processes to name as lock owners.
class Warden : public testkit::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        make_device("/dev/ttyS0");
        make_device("/dev/usb/tty0");
    }
    void TearDown() override {
        sleepers_.clear();
        unlink("/dev/ttyS0");
        unlink("/dev/usb/tty0");
        rmdir("/dev/usb");
        SandboxTest::TearDown();
    }

    // The PID of a process that lives until the case ends.
    pid_t live_pid() {
        sleepers_.push_back(std::make_unique<testkit::Process>("/bin/sleep", std::vector<std::string>{"600"}));
        return sleepers_.back()->pid();
    }

    static testkit::RunResult warden(std::vector<std::string> args) {
        return testkit::run("ttywarden", std::move(args));
    }

    static constexpr const char *lock_path = "/var/lock/LCK..ttyS0";
    static constexpr const char *device_tail = ",dev=/dev/ttyS0,lockfile=/var/lock/LCK..ttyS0";
    // A lock file named directly is shown by its real path (/var/lock is
    // often a link to /run/lock).
    static std::string real_lock_path(const std::string &name = "LCK..ttyS0") {
        char dir[PATH_MAX];
        return std::string(realpath("/var/lock", dir) ? dir : "/var/lock") + "/" + name;
    }

  private:
    std::vector<std::unique_ptr<testkit::Process>> sleepers_;
};

}  // namespace warden_test
