// SPDX-License-Identifier: Apache-2.0
// Spool naming, selection, atomic writes and reader locks.
#include "capture.h"
#include "log.h"
#include "dirwatch.h"
#include "sbdspool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testkit::stderr_of;

// Names in `dir` other than "." and "..".
std::vector<std::string> list(const std::string &dir) {
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            found.emplace_back(e->d_name);
    closedir(d);
    return found;
}

class Spool : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sbdspool-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        saved_config_ = log_cfg;
        log_cfg = &config_;
    }
    void TearDown() override {
        log_cfg = saved_config_;
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void touch(const std::string &name, const std::string &content = "") const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string content(const std::string &name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        DIR *d = opendir(dir_.c_str());
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                found.emplace_back(e->d_name);
        closedir(d);
        std::sort(found.begin(), found.end());
        return found;
    }
    // Sets the file's modification time `age` seconds into the past.
    void age(const std::string &name, long seconds) const {
        timeval now;
        gettimeofday(&now, nullptr);
        timeval times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
        ASSERT_EQ(utimes(path(name).c_str(), times), 0);
    }

    std::string dir_;
    log_config config_ = {LOG_DEBUG, "test", false, false, false, false};
    log_config *saved_config_ = nullptr;
};

struct NameCase {
    std::vector<std::string> files;
    const char *next;  // sbdspool_nextfilename
    const char *last;  // sbdspool_lastfile, nullptr for none
};

// The listing rules; the caches of a watching writer and reader must agree.
const NameCase name_cases[] = {
    {{}, "0000000001.sbd", nullptr},
    {{"0000000007.sbd", "0000000012.sbd.tmp", "notes"}, "0000000013.sbd", "0000000007.sbd"},
    {{"0000000003.sbd", "0000000002.sbd", "x.sbd"}, "0000000004.sbd", "0000000002.sbd"},
    {{"x.sbd"}, "0000000001.sbd", nullptr},
    {{"0000000000.sbd"}, "0000000001.sbd", "0000000000.sbd"},
    // Twenty digits overflow 64 bits: ignored by both rules. Eleven digits
    // pass 32 bits and count alike on every CPU.
    {{"99999999999999999999.sbd", "0000000041.sbd"}, "0000000042.sbd", "0000000041.sbd"},
    {{"99999999999999999999.sbd"}, "0000000001.sbd", nullptr},
    {{"12345678901.sbd"}, "12345678902.sbd", "12345678901.sbd"},
    // A file still being written is never a reader's, yet its number is taken.
    {{"0000000001.sbd.tmp", "0000000003.sbd"}, "0000000004.sbd", "0000000003.sbd"},
    {{"0000000005.sbd.tmp"}, "0000000006.sbd", nullptr},
};

TEST_F(Spool, NameRules) {
    const auto &cases = name_cases;
    int n = 0;
    for (const auto &c : cases) {
        std::string dir = path("case" + std::to_string(n++));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (const auto &f : c.files)
            std::ofstream(dir + "/" + f) << "";
        char name[sbdspool_name_size];
        ASSERT_TRUE(sbdspool_nextfilename(dir.c_str(), name, sizeof name));
        EXPECT_STREQ(name, c.next) << ::testing::PrintToString(c.files);
        if (c.last) {
            ASSERT_TRUE(sbdspool_lastfile(dir.c_str(), name, sizeof name));
            EXPECT_STREQ(name, c.last) << ::testing::PrintToString(c.files);
        } else {
            EXPECT_FALSE(sbdspool_lastfile(dir.c_str(), name, sizeof name));
        }
    }
}

// A writer and a reader that watch one directory, as pktferry's threads do.
struct WatchingCaches {
    explicit WatchingCaches(const std::string &dir) : dir(dir) { watch.add(this->dir.c_str(), sbdspool_watch_mask); }
    void catch_up() {
        dirwatch_event event;
        while (watch.next(event)) {
            sbdspool_next_event(next, event);
            sbdspool_oldest_event(oldest, event);
        }
    }
    std::string next_name() {
        catch_up();
        char name[sbdspool_name_size];
        EXPECT_TRUE(sbdspool_nextname(dir.c_str(), next, name, sizeof name));
        return name;
    }
    const char *oldest_name() {
        catch_up();
        static char name[sbdspool_name_size];
        return sbdspool_oldestname(dir.c_str(), oldest, name, sizeof name) ? name : nullptr;
    }
    void write_own() {
        std::string name = next_name();
        sbdspool_next_wrote(next, name.c_str(), sbdspool_writefile(dir.c_str(), name.c_str(), "p", 1));
    }
    std::string dir;
    dirwatch watch;
    sbdspool_next_cache next;
    sbdspool_oldest_cache oldest;
};

void expect_rules(WatchingCaches &caches, const NameCase &c, const char *when) {
    EXPECT_EQ(caches.next_name(), c.next) << when << " " << ::testing::PrintToString(c.files);
    const char *oldest = caches.oldest_name();
    EXPECT_STREQ(oldest ? oldest : "(none)", c.last ? c.last : "(none)")
        << when << " " << ::testing::PrintToString(c.files);
    EXPECT_TRUE(caches.next.known && caches.oldest.known) << when;
}

TEST_F(Spool, WatchedNamesFollowTheListingRules) {
    int n = 0;
    for (const auto &c : name_cases) {
        // A start on a directory that already holds the files.
        std::string dir = path("restart" + std::to_string(n));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        for (const auto &f : c.files)
            std::ofstream(dir + "/" + f) << "";
        WatchingCaches restarted(dir);
        expect_rules(restarted, c, "after a restart");

        // Another writer's files arrive in a directory already looked at.
        dir = path("arrive" + std::to_string(n));
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        WatchingCaches watching(dir);
        EXPECT_EQ(watching.next_name(), "0000000001.sbd");
        EXPECT_EQ(watching.oldest_name(), nullptr);
        for (const auto &f : c.files)
            std::ofstream(dir + "/" + f) << "";
        expect_rules(watching, c, "after another writer's files");

        // Our own files on top, then the consumer takes them all away.
        watching.write_own();
        watching.write_own();
        watching.write_own();
        for (const auto &f : list(dir)) {
            if (std::find(c.files.begin(), c.files.end(), f) == c.files.end()) {
                ASSERT_EQ(unlink((dir + "/" + f).c_str()), 0);
            }
        }
        expect_rules(watching, c, "after the consumer deleted our files");
        n++;
    }
}

TEST_F(Spool, WatchedNamesFollowOwnWritesALostDirectoryAndTheConsumer) {
    WatchingCaches caches(dir_);
    for (int i = 0; i < 5; i++)
        caches.write_own();
    EXPECT_EQ(caches.oldest_name(), std::string("0000000001.sbd"));
    // With the directory gone, nothing can be named; once it is back empty,
    // names start again from the listing rule.
    ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0);
    char name[sbdspool_name_size];
    caches.catch_up();
    std::string text = stderr_of([&] { EXPECT_FALSE(sbdspool_nextname(dir_.c_str(), caches.next, name, sizeof name)); });
    EXPECT_EQ(text, "sbdspool_nextfilename: scandir failed with error No such file or directory\n");
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    EXPECT_EQ(caches.next_name(), "0000000001.sbd");
    // The consumer takes the oldest: the next oldest follows without a listing.
    caches.write_own();
    caches.write_own();
    EXPECT_EQ(caches.oldest_name(), std::string("0000000001.sbd"));
    ASSERT_EQ(unlink(path("0000000001.sbd").c_str()), 0);
    EXPECT_EQ(caches.oldest_name(), std::string("0000000002.sbd"));
    EXPECT_EQ(caches.next_name(), "0000000003.sbd");
}

TEST_F(Spool, WatchedReaderTakesAFileOnlyOnceItIsComplete) {
    WatchingCaches caches(dir_);
    EXPECT_EQ(caches.oldest_name(), nullptr);
    int writing = open(path("0000000001.sbd").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    int temporary = open(path("0000000002.sbd.tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(writing, 0);
    ASSERT_GE(temporary, 0);
    EXPECT_EQ(caches.oldest_name(), nullptr);
    close(temporary);  // renamed away next, as every writer here does
    EXPECT_EQ(caches.oldest_name(), nullptr);
    close(writing);
    EXPECT_EQ(caches.oldest_name(), std::string("0000000001.sbd"));
    ASSERT_EQ(rename(path("0000000002.sbd.tmp").c_str(), path("0000000002.sbd").c_str()), 0);
    ASSERT_EQ(unlink(path("0000000001.sbd").c_str()), 0);
    EXPECT_EQ(caches.oldest_name(), std::string("0000000002.sbd"));
}

// Temporary files that a power cut or a crash left behind: a writer removes
// those older than an hour when it starts, and nothing else.
TEST_F(Spool, AWriterRemovesOnlyOldTemporaryFiles) {
    for (const char *name : {"0000000001.sbd.tmp", "0000000002.sbd.tmp", "0000000003.sbd", "notes.tmp", "x"})
        touch(name, "partial");
    age("0000000001.sbd.tmp", 3601);
    age("0000000002.sbd.tmp", 3000);
    age("0000000003.sbd", 7200);
    age("notes.tmp", 7200);
    ASSERT_EQ(mkdir(path("old.tmp").c_str(), 0755), 0);
    age("old.tmp", 7200);

    int removed = -1;
    std::string records = stderr_of([&] { removed = sbdspool_remove_old_temporaries(dir_.c_str()); });
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"0000000002.sbd.tmp", "0000000003.sbd", "old.tmp", "x"}));
    EXPECT_NE(records.find("0000000001.sbd.tmp"), std::string::npos) << records;
    EXPECT_NE(records.find("notes.tmp"), std::string::npos) << records;

    std::string missing = path("gone");
    EXPECT_EQ(sbdspool_remove_old_temporaries(missing.c_str()), -1);
}

TEST_F(Spool, MissingDirectoryIsReportedByBothRules) {
    std::string missing = path("gone");
    char name[sbdspool_name_size];
    std::string text = stderr_of([&] {
        EXPECT_FALSE(sbdspool_nextfilename(missing.c_str(), name, sizeof name));
        EXPECT_FALSE(sbdspool_lastfile(missing.c_str(), name, sizeof name));
    });
    EXPECT_EQ(text, "sbdspool_nextfilename: scandir failed with error No such file or directory\n"
                    "sbdspool_lastfile: scandir failed with error No such file or directory\n");
}

TEST_F(Spool, WriteIsAtomicAndExact) {
    std::string data("\x00\x01 message \xff", 12);
    EXPECT_EQ(sbdspool_writefile(dir_.c_str(), "0000000001.sbd", data.data(), data.size()), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"0000000001.sbd"});
    EXPECT_EQ(content("0000000001.sbd"), data);
    struct stat st;
    ASSERT_EQ(stat(path("0000000001.sbd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Removal: the file goes, a missing one is ENOENT without a record, any
// other failure is reported in the caller's name.
TEST_F(Spool, RemoveFile) {
    touch("0000000001.sbd", "sent");
    EXPECT_EQ(sbdspool_removefile(dir_.c_str(), "0000000001.sbd", "done", sbdspool_durability::synced), 0);
    EXPECT_TRUE(names().empty());
    std::string text =
        stderr_of([&] { EXPECT_EQ(sbdspool_removefile(dir_.c_str(), "0000000001.sbd", "done"), ENOENT); });
    EXPECT_EQ(text, "");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    text = stderr_of([&] { EXPECT_EQ(sbdspool_removefile(dir_.c_str(), "sub", "done"), EISDIR); });
    EXPECT_EQ(text, "done: unlink(\"" + path("sub") + "\") failed: Is a directory\n");
}

TEST_F(Spool, WriteNeverReplacesAWaitingMessage) {
    touch("0000000000.sbd", "older");
    std::string text = stderr_of([&] {
        EXPECT_EQ(sbdspool_writefile(dir_.c_str(), "0000000000.sbd", "newer", 5, "sbdwrite"), EEXIST);
    });
    EXPECT_EQ(text, "sbdwrite: renamed " + path("0000000000.sbd.tmp") + " to " + path("0000000000.sbd") +
                        " failed: File exists\n");
    EXPECT_EQ(content("0000000000.sbd"), "older");
    EXPECT_EQ(names(), std::vector<std::string>{"0000000000.sbd"});  // no temporary file left
}

TEST_F(Spool, WriteOverATakenTemporaryNameLeavesItInPlace) {
    touch("0000000001.sbd.tmp", "partial");
    std::string text = stderr_of([&] {
        EXPECT_EQ(sbdspool_writefile(dir_.c_str(), "0000000001.sbd", "x", 1), EEXIST);
    });
    EXPECT_EQ(text, "sbdspool_writefile: create file " + path("0000000001.sbd.tmp") + " failed: File exists\n");
    EXPECT_EQ(names(), std::vector<std::string>{"0000000001.sbd.tmp"});
    EXPECT_EQ(content("0000000001.sbd.tmp"), "partial");
}

// What `body` writes to standard error, through a pipe: a pipe is not
// subject to the file size limit that the body may set.
std::string stderr_through_pipe(const std::function<void()> &body) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    int saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(ends[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(ends[0]);
    return text;
}

TEST_F(Spool, FailedWriteLeavesNoTemporaryFile) {
    // With a file size limit of 0 every write to a file fails with EFBIG.
    rlimit saved_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    auto saved_handler = signal(SIGXFSZ, SIG_IGN);
    std::string text = stderr_through_pipe([&] {
        rlimit none = saved_limit;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        EXPECT_EQ(sbdspool_writefile(dir_.c_str(), "0000000001.sbd", "lost", 4, "sbdwrite"), EFBIG);
        setrlimit(RLIMIT_FSIZE, &saved_limit);
    });
    signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(text, "sbdwrite: write failed on " + path("0000000001.sbd.tmp") + ": File too large\n");
    EXPECT_TRUE(names().empty());
}

TEST_F(Spool, ReadFileCountsAndCaps) {
    touch("big", std::string(3000, 'p'));
    touch("empty");
    char buf[2000];
    EXPECT_EQ(sbdspool_readfile(path("big").c_str(), buf, sizeof buf), 2000);
    EXPECT_EQ(sbdspool_readfile(path("empty").c_str(), buf, sizeof buf), 0);
    std::string text = stderr_of([&] { EXPECT_EQ(sbdspool_readfile(path("none").c_str(), buf, sizeof buf), -1); });
    EXPECT_EQ(text, "sbdspool_readfile: open on file " + path("none") + " failed with error No such file or directory\n");
}

TEST_F(Spool, ReaderLockTakenHeldAndStale) {
    std::string lock = path("in.0000000005.sbd.lck");
    EXPECT_EQ(lock_file(lock.c_str()), 0);
    EXPECT_EQ(content("in.0000000005.sbd.lck"), std::to_string(getpid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Held by someone else and fresh: left alone.
    touch("in.0000000005.sbd.lck", "4242\n");
    age("in.0000000005.sbd.lck", 10);
    EXPECT_EQ(lock_file(lock.c_str()), EEXIST);
    EXPECT_EQ(content("in.0000000005.sbd.lck"), "4242\n");

    // 600 seconds is not yet stale; 601 is, and is removed but still reported held.
    age("in.0000000005.sbd.lck", 600);
    EXPECT_EQ(lock_file(lock.c_str()), EEXIST);
    EXPECT_EQ(content("in.0000000005.sbd.lck"), "4242\n");
    age("in.0000000005.sbd.lck", 601);
    EXPECT_EQ(lock_file(lock.c_str()), EEXIST);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(lock_file(lock.c_str()), 0);
    EXPECT_EQ(content("in.0000000005.sbd.lck"), std::to_string(getpid()) + "\n");
}

TEST_F(Spool, AStaleLockContestedByManyReadersIsTakenByExactlyOne) {
    // Each round, every reader meets the same stale lock at once and tries
    // again, as burstgate's next passes do: a few times, and on until it sees
    // a fresh lock in place. A winner never lets go within the round.
    // Removing the stale lock must never remove the fresh one that a faster
    // reader took meanwhile.
    constexpr int readers = 12;
    constexpr int rounds = 2000;
    constexpr int tries = 6;
    constexpr int most_tries = 1000;  // only a fault could need that many
    config_.level = LOG_ERR;
    std::string lock = path("in.0000000007.sbd.lck");
    std::atomic<int> winners{0};
    std::atomic<int> failures{0};
    std::barrier start(readers + 1);
    std::barrier done(readers + 1);
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; r++)
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; round++) {
                start.arrive_and_wait();
                for (int t = 0; t < most_tries; t++) {
                    int err = lock_file(lock.c_str());
                    if (err == 0) {
                        winners++;
                        break;
                    }
                    if (err != EEXIST && err != EAGAIN)
                        failures++;
                    struct stat st;
                    if (t + 1 >= tries && err == EEXIST && stat(lock.c_str(), &st) == 0 &&
                        time(nullptr) - st.st_mtime < sbdspool_lock_stale_secs)
                        break;
                }
                done.arrive_and_wait();
            }
        });
    std::vector<int> rounds_without_one_winner;
    for (int round = 0; round < rounds; round++) {
        touch("in.0000000007.sbd.lck", "4242\n");
        age("in.0000000007.sbd.lck", 601);
        winners = 0;
        start.arrive_and_wait();
        done.arrive_and_wait();
        if (winners != 1)
            rounds_without_one_winner.push_back(winners);
        unlink(lock.c_str());
    }
    for (auto &t : threads)
        t.join();
    EXPECT_TRUE(rounds_without_one_winner.empty())
        << rounds_without_one_winner.size() << " of " << rounds << " rounds had another count of winners, such as "
        << rounds_without_one_winner.front();
    EXPECT_EQ(failures, 0);
}

TEST_F(Spool, ReaderLockThatVanishesMeanwhileSaysTryAgain) {
    // A dangling link behaves like a lock removed between the exclusive
    // create (which sees the name) and the open that follows (which does not).
    std::string lock = path("in.0000000006.sbd.lck");
    ASSERT_EQ(symlink(path("gone").c_str(), lock.c_str()), 0);
    EXPECT_EQ(lock_file(lock.c_str()), EAGAIN);
}

TEST_F(Spool, ReaderLockRecords) {
    std::string lock = path("in.x.lck");
    std::string text = stderr_of([&] { lock_file(lock.c_str()); });
    EXPECT_NE(text.find("lock_file: name=" + lock + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("lock_file: wrote '" + std::to_string(getpid()) + "\n'\n"), std::string::npos) << text;
    text = stderr_of([&] { lock_file(lock.c_str()); });
    EXPECT_NE(text.find("lock_file: lock file creation failed with File exists\n"), std::string::npos) << text;
    EXPECT_NE(text.find("lock_file: I guess " + lock + " it exists and is good\n"), std::string::npos) << text;

    std::string unwritable = path("missing-dir/in.x.lck");
    text = stderr_of([&] { EXPECT_EQ(lock_file(unwritable.c_str()), ENOENT); });
    EXPECT_NE(text.find("lock_file: open failed trying to create lock file " + unwritable +
                        ": No such file or directory\n"),
              std::string::npos)
        << text;
}

}  // namespace
