// SPDX-License-Identifier: Apache-2.0
// Many ttywarden runs meeting one lock at the same moment, as scripts started
// together would: exactly one of them may end holding it.
#include "warden_fixture.h"

#include <climits>
#include <dirent.h>
#include <map>
#include <memory>

using namespace testkit;
using namespace warden_test;

namespace {

constexpr int runs_per_round = 20;
constexpr int rounds = 3;

struct Outcome {
    int status;
    std::string out, err;
};

// Starts a run; with `pauses` ("WARDEN_SLOW_..._US=n", see slow_calls.cpp)
// it is held up before those system calls. env(1) sets the variables,
// replacing what this process has.
std::unique_ptr<Process> start_warden(std::vector<std::string> args, const std::vector<std::string> &pauses = {}) {
    if (pauses.empty())
        return start("ttywarden", std::move(args));
    std::vector<std::string> command = {
        "LD_PRELOAD=" + helper_path("libwarden_slow_calls.so"),
        // the sanitizer runtime need not come first when a helper is preloaded
        asan_options_with("verify_asan_link_order=0")};
    command.insert(command.end(), pauses.begin(), pauses.end());
    command.push_back(program_path("ttywarden"));
    command.insert(command.end(), args.begin(), args.end());
    return std::make_unique<Process>("/usr/bin/env", command);
}

// Pauses that widen the window a race needs: between creating a lock file
// and writing its PID, or between opening a lock file and locking it. Rounds
// after the first use them, so that a race the plain runs rarely meet is met.
const std::vector<std::string> slow_write = {"WARDEN_SLOW_WRITE_US=20000"};
const std::vector<std::string> slow_flock = {"WARDEN_SLOW_FLOCK_US=20000"};
std::vector<std::string> pauses_for_round(int round, const std::vector<std::string> &pauses) {
    return round == 0 ? std::vector<std::string>{} : pauses;
}

// Starts every run before waiting for any, and collects what each printed.
std::vector<Outcome> run_together(const std::vector<std::vector<std::string>> &arg_lists,
                                  const std::vector<std::string> &pauses) {
    std::vector<std::unique_ptr<Process>> runs;
    for (const auto &args : arg_lists)
        runs.push_back(start_warden(args, pauses));
    std::vector<Outcome> outcomes;
    for (auto &run : runs) {
        auto status = run->wait_exit();
        run->wait_output_closed();
        outcomes.push_back({status.value_or(-1), run->out(), run->err()});
    }
    return outcomes;
}

std::string first_word(const std::string &line) { return line.substr(0, line.find_first_of(",\n")); }

size_t occurrences(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// True when process `pid` has `path` open.
bool has_open(pid_t pid, const std::string &path) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(dir.c_str());
    if (!fds)
        return false;
    bool found = false;
    while (dirent *entry = readdir(fds)) {
        char target[PATH_MAX];
        ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
            found = true;
    }
    closedir(fds);
    return found;
}

}  // namespace

class WardenRace : public Warden {
  protected:
    // One live owner per run.
    std::vector<pid_t> owners() {
        std::vector<pid_t> pids;
        for (int i = 0; i < runs_per_round; i++)
            pids.push_back(live_pid());
        return pids;
    }

    // Runs every owner's lock at once, checks that exactly one got it and that
    // the lock file holds that one's PID, and returns the outcomes.
    std::vector<Outcome> lock_together(const std::vector<pid_t> &pids, const std::vector<std::string> &pauses) {
        std::vector<std::vector<std::string>> arg_lists;
        for (pid_t pid : pids)
            arg_lists.push_back({"-x", "5", "-p", std::to_string(pid), "lock", "/dev/ttyS0"});
        auto outcomes = run_together(arg_lists, pauses);

        std::map<std::string, int> words;
        int winner = -1;
        for (size_t i = 0; i < outcomes.size(); i++) {
            words[first_word(outcomes[i].out)]++;
            if (outcomes[i].status == 0)
                winner = static_cast<int>(i);
        }
        std::string summary;
        for (const auto &[word, n] : words)
            summary += word + "=" + std::to_string(n) + " ";
        EXPECT_EQ(words["SUCCESS"], 1) << summary;
        EXPECT_EQ(words["SUCCESS"] + words["ALREADY_LOCKED"] + words["ALREADY_FLOCKED"] + words["FILE_NOT_FOUND"],
                  runs_per_round)
            << summary;
        if (winner >= 0) {
            EXPECT_EQ(read_file(lock_path), pid_text(pids[static_cast<size_t>(winner)])) << summary;
            std::string owner = std::to_string(pids[static_cast<size_t>(winner)]);
            EXPECT_EQ(outcomes[static_cast<size_t>(winner)].out.rfind("SUCCESS,owner=" + owner, 0), 0u);
        }
        EXPECT_EQ(list_dir("/var/lock"), std::vector<std::string>{"LCK..ttyS0"});  // no temporaries left
        return outcomes;
    }
};

TEST_F(WardenRace, ConcurrentLocksOfAFreeDeviceHaveOneWinner) {
    auto pids = owners();
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        lock_together(pids, pauses_for_round(round, slow_write));
        unlink(lock_path);
    }
}

TEST_F(WardenRace, ConcurrentLocksMeetingAStaleLockRemoveItOnce) {
    auto pids = owners();
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t dead = dead_pid();
        write_file(lock_path, pid_text(dead));
        set_age(lock_path, 60);

        auto outcomes = lock_together(pids, pauses_for_round(round, slow_flock));
        std::string all_err;
        for (const auto &o : outcomes)
            all_err += o.err;
        EXPECT_EQ(occurrences(all_err, "Removed stale lockfile /var/lock/LCK..ttyS0, pid = " + std::to_string(dead)),
                  1u);
        EXPECT_EQ(occurrences(all_err, "Removed stale lockfile"), 1u);
        // The run that removed the file reports the stale PID, whatever it
        // ended with; it usually wins, but a run that backed off from its
        // advisory lock may create the new file first. No other run reports it.
        for (const auto &o : outcomes) {
            bool removed_here = o.err.find("Removed stale lockfile") != std::string::npos;
            bool reports_stale = o.out.find(",stale_pid=" + std::to_string(dead) + ",") != std::string::npos;
            EXPECT_EQ(reports_stale, removed_here) << o.out << o.err;
        }
        unlink(lock_path);
    }
}

// Holders that unlock while others lock: every lock file seen is whole, and
// at every moment at most one run holds the lock.
TEST_F(WardenRace, UnlockAndLockInterleaved) {
    auto pids = owners();
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto outcomes = lock_together(pids, pauses_for_round(round, slow_write));
        pid_t holder = 0;
        for (size_t i = 0; i < outcomes.size(); i++)
            if (outcomes[i].status == 0)
                holder = pids[i];
        ASSERT_NE(holder, 0);

        // The holder unlocks while every other owner tries again.
        std::vector<std::vector<std::string>> arg_lists = {{"-p", std::to_string(holder), "unlock", lock_path}};
        for (pid_t pid : pids)
            if (pid != holder)
                arg_lists.push_back({"-p", std::to_string(pid), "lock", "/dev/ttyS0"});
        auto next = run_together(arg_lists, pauses_for_round(round, slow_write));
        // The unlock makes one attempt: it succeeds, or backs off with
        // ALREADY_FLOCKED when it meets a locking run inspecting the file, and
        // the holder then keeps its lock.
        bool unlocked = next[0].status == 0;
        EXPECT_TRUE(unlocked || next[0].out.starts_with("ALREADY_FLOCKED,")) << next[0].out;
        int successes = 0;
        pid_t new_holder = 0;
        for (size_t i = 1; i < next.size(); i++)
            if (next[i].status == 0) {
                successes++;
                new_holder = std::stoi(next[i].out.substr(next[i].out.find("owner=") + 6));
            }
        EXPECT_LE(successes, 1);
        if (!unlocked) {
            EXPECT_EQ(successes, 0);
            EXPECT_EQ(read_file(lock_path), pid_text(holder));
        } else if (successes == 1) {
            EXPECT_EQ(read_file(lock_path), pid_text(new_holder));
        } else {
            EXPECT_FALSE(file_exists(lock_path));
        }
        unlink(lock_path);
    }
}

// A run that meets the lock file while its creator is still writing the PID
// must never take it as an empty file and remove it.
TEST_F(WardenRace, ALockFileIsNeverSeenWithoutItsPid) {
    pid_t first = live_pid(), second = live_pid();
    auto writer = start_warden({"-p", std::to_string(first), "lock", "/dev/ttyS0"}, {"WARDEN_SLOW_WRITE_US=300000"});
    ASSERT_TRUE(eventually([] { return !list_dir("/var/lock").empty(); })) << writer->err();  // creation has begun

    auto other = run("ttywarden", {"-p", std::to_string(second), "lock", "/dev/ttyS0"});
    auto writer_status = writer->wait_exit();
    ASSERT_TRUE(writer_status);
    writer->wait_output_closed();
    int successes = (other.status == 0) + (*writer_status == 0);
    EXPECT_EQ(successes, 1) << other.out << other.err << writer->out() << writer->err();
    pid_t holder = other.status == 0 ? second : first;
    EXPECT_EQ(read_file(lock_path), pid_text(holder));
    EXPECT_EQ(list_dir("/var/lock"), std::vector<std::string>{"LCK..ttyS0"});
}

// A run that opened a stale lock file, and gets its advisory lock only after
// another run has removed it and taken the lock anew, must leave the new lock
// file alone.
TEST_F(WardenRace, AReplacedStaleLockFileIsLookedAtAgain) {
    pid_t dead = dead_pid(), late = live_pid(), early = live_pid();
    write_file(lock_path, pid_text(dead));
    set_age(lock_path, 60);

    const std::string release = "/tmp/release-slow-run";
    auto slow = start_warden({"-x", "5", "-p", std::to_string(late), "lock", "/dev/ttyS0"},
                             {"WARDEN_SLOW_FLOCK_US=" + release});
    ASSERT_TRUE(eventually([&] { return has_open(slow->pid(), real_lock_path()); })) << slow->err();

    auto fast = run("ttywarden", {"-p", std::to_string(early), "lock", "/dev/ttyS0"});
    write_file(release, "");
    EXPECT_EQ(fast.status, 0);
    EXPECT_EQ(fast.out, "SUCCESS,owner=" + std::to_string(early) + ",stale_pid=" + std::to_string(dead) +
                            device_tail + "\n");

    EXPECT_EQ(slow->wait_exit(), 1);
    slow->wait_output_closed();
    EXPECT_EQ(slow->out(), "ALREADY_LOCKED,owner=" + std::to_string(early) + device_tail +
                               ",errno=17,err=File exists\n");
    EXPECT_EQ(slow->err().find("Removed stale lockfile"), std::string::npos) << slow->err();
    EXPECT_EQ(read_file(lock_path), pid_text(early));
}

// A lock file that goes away between a run's failed link and its open of the
// file is no reason to give up: the run tries again and takes the lock, with
// or without --wait.
TEST_F(WardenRace, ALockReleasedJustAfterTheLinkFailedIsTaken) {
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "with --wait" : "plain");
        pid_t holder = live_pid(), taker = live_pid();
        write_file(lock_path, pid_text(holder));
        const std::string release = std::string("/tmp/release-after-link") + (waiting ? "-w" : "");
        std::vector<std::string> args = {"-p", std::to_string(taker), "lock", "/dev/ttyS0"};
        if (waiting)
            args.insert(args.begin(), {"-w", "5"});
        auto slow = start_warden(args, {"WARDEN_SLOW_LINK_US=" + release});
        ASSERT_TRUE(eventually([&] { return access((release + ".reached").c_str(), F_OK) == 0; })) << slow->err();

        ASSERT_EQ(unlink(lock_path), 0);  // the holder lets go
        write_file(release, "");
        EXPECT_EQ(slow->wait_exit(), 0);
        slow->wait_output_closed();
        EXPECT_EQ(slow->out(), "SUCCESS,owner=" + std::to_string(taker) + device_tail + "\n") << slow->err();
        EXPECT_EQ(read_file(lock_path), pid_text(taker));
        unlink(lock_path);
    }
}

// Two hundred runs at once over eight devices, half with a stale lock and
// half held by a live owner: every stale lock is removed once and taken by
// one run, every live lock stays its owner's, and no temporary is left.
TEST_F(WardenRace, HundredsOfRunsOverStaleAndLiveLocks) {
    constexpr int devices = 8;
    constexpr int lockers = 12;  // per device, each for another live owner
    constexpr int checkers = 13;  // is-locked runs per device
    std::vector<pid_t> pids;
    for (int i = 0; i < lockers; i++)
        pids.push_back(live_pid());
    pid_t holder = live_pid();
    std::vector<pid_t> stale(devices);
    auto device = [](int d) { return "/dev/ttyL" + std::to_string(d); };
    auto lock_of = [](int d) { return "/var/lock/LCK..ttyL" + std::to_string(d); };
    for (int d = 0; d < devices; d++) {
        make_device(device(d));
        if (d % 2 == 0) {
            stale[d] = dead_pid();
            write_file(lock_of(d), pid_text(stale[d]));
            set_age(lock_of(d), 60);
        } else {
            write_file(lock_of(d), pid_text(holder));
        }
    }

    // The runs of all devices interleaved, so that they meet at once.
    std::vector<std::vector<std::string>> arg_lists;
    std::vector<int> device_of;
    std::vector<pid_t> locker_of;  // 0 for an is-locked run
    for (int i = 0; i < lockers + checkers; i++) {
        for (int d = 0; d < devices; d++) {
            if (i < lockers)
                arg_lists.push_back({"-x", "5", "-p", std::to_string(pids[i]), "lock", device(d)});
            else
                arg_lists.push_back({"-x", "5", "is-locked", device(d)});
            device_of.push_back(d);
            locker_of.push_back(i < lockers ? pids[i] : 0);
        }
    }
    auto outcomes = run_together(arg_lists, {});

    for (int d = 0; d < devices; d++) {
        SCOPED_TRACE(device(d));
        int lock_successes = 0;
        pid_t winner = 0;
        std::string err;
        for (size_t i = 0; i < outcomes.size(); i++) {
            if (device_of[i] != d)
                continue;
            err += outcomes[i].err;
            std::string word = first_word(outcomes[i].out);
            EXPECT_TRUE(word == "SUCCESS" || word == "ALREADY_LOCKED" || word == "ALREADY_FLOCKED" ||
                        word == "FILE_NOT_FOUND")
                << outcomes[i].out << outcomes[i].err;
            if (locker_of[i] != 0 && outcomes[i].status == 0) {
                lock_successes++;
                winner = locker_of[i];
            }
        }
        if (d % 2 == 0) {
            EXPECT_EQ(lock_successes, 1);
            EXPECT_EQ(occurrences(err, "Removed stale lockfile " + lock_of(d) + ", pid = " + std::to_string(stale[d])),
                      1u);
            EXPECT_EQ(read_file(lock_of(d)), pid_text(winner));
        } else {
            EXPECT_EQ(lock_successes, 0);
            EXPECT_EQ(occurrences(err, "Removed stale lockfile"), 0u);
            EXPECT_EQ(read_file(lock_of(d)), pid_text(holder));
        }
    }
    EXPECT_EQ(list_dir("/var/lock").size(), static_cast<size_t>(devices));  // no temporaries left
    for (int d = 0; d < devices; d++)
        unlink(device(d).c_str());
}
