// Many ttywarden runs meeting one lock at the same moment, as scripts started
// together would: exactly one of them may end holding it.
#include "warden_fixture.h"

#include <map>
#include <memory>

using namespace testkit;
using namespace warden_test;

namespace {

constexpr int runs_per_round = 20;
constexpr int rounds = 5;

struct Outcome {
    int status;
    std::string out, err;
};

// Starts every run before waiting for any, and collects what each printed.
std::vector<Outcome> run_together(const std::vector<std::vector<std::string>> &arg_lists) {
    std::vector<std::unique_ptr<Process>> runs;
    for (const auto &args : arg_lists)
        runs.push_back(start("ttywarden", args));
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
    std::vector<Outcome> lock_together(const std::vector<pid_t> &pids) {
        std::vector<std::vector<std::string>> arg_lists;
        for (pid_t pid : pids)
            arg_lists.push_back({"-x", "5", "-p", std::to_string(pid), "lock", "/dev/ttyS0"});
        auto outcomes = run_together(arg_lists);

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
            EXPECT_EQ(outcomes[static_cast<size_t>(winner)].out.rfind("SUCCESS,owner=" + std::to_string(pids[static_cast<size_t>(winner)]), 0), 0u);
        }
        EXPECT_EQ(list_dir("/var/lock"), std::vector<std::string>{"LCK..ttyS0"});  // no temporaries left
        return outcomes;
    }
};

TEST_F(WardenRace, ConcurrentLocksOfAFreeDeviceHaveOneWinner) {
    auto pids = owners();
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        lock_together(pids);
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

        auto outcomes = lock_together(pids);
        std::string all_err;
        for (const auto &o : outcomes)
            all_err += o.err;
        EXPECT_EQ(occurrences(all_err, "Removed stale lockfile /var/lock/LCK..ttyS0, pid = " + std::to_string(dead)),
                  1u);
        EXPECT_EQ(occurrences(all_err, "Removed stale lockfile"), 1u);
        for (const auto &o : outcomes) {
            if (o.status == 0) {
                EXPECT_NE(o.out.find(",stale_pid=" + std::to_string(dead) + ","), std::string::npos) << o.out;
            }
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
        auto outcomes = lock_together(pids);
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
        auto next = run_together(arg_lists);
        EXPECT_EQ(next[0].status, 0) << next[0].out;
        int successes = 0;
        pid_t new_holder = 0;
        for (size_t i = 1; i < next.size(); i++)
            if (next[i].status == 0) {
                successes++;
                new_holder = std::stoi(next[i].out.substr(next[i].out.find("owner=") + 6));
            }
        EXPECT_LE(successes, 1);
        if (successes == 1) {
            EXPECT_EQ(read_file(lock_path), pid_text(new_holder));
        } else {
            EXPECT_FALSE(file_exists(lock_path));
        }
        unlink(lock_path);
    }
}
