// SPDX-License-Identifier: Apache-2.0
// Watches report names, and tell when they cannot vouch for what they saw.
#include "dirwatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Exercises dirwatch on real directories below a temporary root that each test gets afresh. A test
// adds watches, changes the directories and then drains the queue into short strings, which it
// compares in order. The kernel queues an event as part of the change that causes it, so no pauses
// are needed between a change and its check. Rescans appear in the same list as names, which shows
// both that they come and how often.
class DirWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/dirwatch-test-XXXXXX";
        // mkdtemp writes the final name over the X characters, hence the writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The watched directory lies one level below the root, so that a test can remove, rename
        // or replace it while the root stays for the clean-up.
        dir_ = root_ + "/spool";
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf " + root_).c_str()), 0); }

    void touch(const std::string &name) { std::ofstream(dir_ + "/" + name) << "x"; }

    // Every queued event as "<watch>:<name>" or "<watch>:rescan".
    static std::vector<std::string> drain(dirwatch &watch) {
        std::vector<std::string> seen;
        dirwatch_event event;
        // The name points into the watch's own buffer, which a later call may refill, so it is
        // copied into a string at once. Draining also retries lost watches, and can therefore set
        // one up again by itself.
        while (watch.next(event))
            seen.push_back(std::to_string(event.watch) + ":" + (event.rescan() ? "rescan" : event.name));
        return seen;
    }

    std::string root_;
    std::string dir_;
};

TEST_F(DirWatch, ReportsNamesOfEachWatchAndWaitsWithATimeLimit) {
    dirwatch watch;
    ASSERT_GE(watch.fd(), 0);
    std::string other = root_ + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(watch.add(dir_.c_str(), IN_MOVED_TO), 0);
    ASSERT_EQ(watch.add(other.c_str(), IN_DELETE), 1);

    EXPECT_FALSE(watch.wait(10));
    touch("a.tmp");  // created, not moved in: not asked for
    // A rename within one directory makes a moved-from and a moved-to event; the mask lets only
    // the second through, so "a" is seen once.
    ASSERT_EQ(rename((dir_ + "/a.tmp").c_str(), (dir_ + "/a").c_str()), 0);
    // Creating the lock is outside this watch's mask; only its removal below is reported.
    std::ofstream(other + "/lock") << "1";
    ASSERT_EQ(unlink((other + "/lock").c_str()), 0);
    EXPECT_TRUE(watch.wait(-1));
    EXPECT_EQ(drain(watch), (std::vector<std::string>{"0:a", "1:lock"}));
    EXPECT_FALSE(watch.wait(0));
}

TEST_F(DirWatch, TwoWatchesOfOneDirectoryReportWithTheFirstIndex) {
    dirwatch watch;
    ASSERT_EQ(watch.add(dir_.c_str(), IN_MOVED_TO), 0);
    // The kernel hands out the same watch for both slots and joins the masks. If the second mask
    // replaced the first, the rename below would go unseen.
    ASSERT_EQ(watch.add(dir_.c_str(), IN_DELETE), 1);
    EXPECT_TRUE(watch.watching(1));
    touch("a.tmp");
    ASSERT_EQ(rename((dir_ + "/a.tmp").c_str(), (dir_ + "/a").c_str()), 0);
    ASSERT_EQ(unlink((dir_ + "/a").c_str()), 0);
    // The first entry is the move in, the second the deletion. Although slot 1 asked for
    // deletions, the lookup stops at slot 0, the first with that watch.
    EXPECT_EQ(drain(watch), (std::vector<std::string>{"0:a", "0:a"}));
}

TEST_F(DirWatch, LostWatchAsksForARescanAndComesBackWithItsDirectory) {
    dirwatch watch;
    int w = watch.add(dir_.c_str(), dirwatch_names);
    ASSERT_TRUE(watch.watching(w));

    // Removed: the watch is gone, and the caller is told to look itself.
    ASSERT_EQ(rmdir(dir_.c_str()), 0);
    // The kernel's notice of the dropped watch marks the slot, and the attempt to watch the path
    // again fails while it is missing. That leaves one rescan and no repeats.
    EXPECT_EQ(drain(watch), std::vector<std::string>{"0:rescan"});
    EXPECT_FALSE(watch.watching(w));
    // wait tries the path again, finds nothing, and runs into its time limit.
    EXPECT_FALSE(watch.wait(10));

    // Back again: watched at the next look, with a rescan for what it missed.
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    touch("missed");
    // Returns without polling: wait itself sets up the watch, which marks a rescan. The file
    // "missed" is older than that watch, so it never appears by name.
    EXPECT_TRUE(watch.wait(-1));
    EXPECT_TRUE(watch.watching(w));
    EXPECT_EQ(drain(watch), std::vector<std::string>{"0:rescan"});
    touch("seen");
    EXPECT_EQ(drain(watch), std::vector<std::string>{"0:seen"});
}

TEST_F(DirWatch, DirectoryReplacedByRenameIsWatchedAtItsPath) {
    dirwatch watch;
    int w = watch.add(dir_.c_str(), dirwatch_names);
    std::string moved = root_ + "/moved";
    std::string fresh = root_ + "/fresh";
    // The kernel's watch follows the directory to its new name, so from here on it no longer
    // stands for the path.
    ASSERT_EQ(rename(dir_.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(fresh.c_str(), 0755), 0);
    ASSERT_EQ(rename(fresh.c_str(), dir_.c_str()), 0);
    // By now the path leads to the new directory, so watching it succeeds at the first try.
    // Dropping the old watch queues one more notice, but no slot has that number any longer and it
    // is skipped, hence a single rescan.
    EXPECT_EQ(drain(watch), std::vector<std::string>{"0:rescan"});
    ASSERT_TRUE(watch.watching(w));
    std::ofstream(moved + "/old-place") << "x";
    touch("new-place");
    EXPECT_EQ(drain(watch), std::vector<std::string>{"0:new-place"});
}

TEST_F(DirWatch, MissingDirectoryIsWatchedOnceItAppears) {
    dirwatch watch;
    std::string later = root_ + "/later";
    int w = watch.add(later.c_str(), dirwatch_names);
    // A missing directory still takes a slot and gets an index; -1 is for a full or unavailable
    // instance.
    ASSERT_EQ(w, 0);
    EXPECT_FALSE(watch.watching(w));
    ASSERT_EQ(mkdir(later.c_str(), 0755), 0);
    // The query is what sets up the watch, and it leaves the rescan expected below.
    EXPECT_TRUE(watch.watching(w));
    EXPECT_EQ(drain(watch), std::vector<std::string>{"0:rescan"});
}

TEST_F(DirWatch, OverflowAsksEveryWatchForARescan) {
    // Stays in force if the system's limit cannot be opened for reading.
    long queue = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
    dirwatch watch;
    std::string other = root_ + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    watch.add(dir_.c_str(), IN_CREATE);
    watch.add(other.c_str(), IN_CREATE);
    // Runs once more than the limit: with 16384 it makes 16385 files. Nothing is read meanwhile,
    // so the last creation no longer fits and the kernel queues an overflow mark.
    for (long i = 0; i <= queue; i++) {
        int fd = open((dir_ + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    std::vector<std::string> seen = drain(watch);
    ASSERT_GE(seen.size(), 2u);
    // Only the end matters, as the names queued before the overflow come first. The second
    // directory had no changes, yet it gets a rescan too, because an overflow does not tell whose
    // events were lost.
    std::vector<std::string> tail(seen.end() - 2, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"0:rescan", "1:rescan"}));
    EXPECT_TRUE(watch.watching(0) && watch.watching(1));
}

}  // namespace
