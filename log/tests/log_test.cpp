// SPDX-License-Identifier: Apache-2.0
// Print buffer, trace records and hex dumps.
#include "capture.h"
#include "log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using testkit::stderr_of;

// Checks print buffers, trace records and hex dumps by the text they put in a buffer or on
// standard error. The LogTest fixture points the global log_cfg at its own config_, so a test
// changes logging by changing a field there, and TearDown puts back both the old configuration and
// the real clock. Tests that need a known or a failing clock assign one of the two functions here
// to log_clock_gettime. Calls that end the program run under EXPECT_EXIT, in a child process.
int fixed_clock(clockid_t, timespec *ts) {
    ts->tv_sec = 1700000123;
    // Shows as "000123.005000" in the records below: the last six digits of the seconds, then
    // 5000999 ns cut, not rounded, to 5000 microseconds.
    ts->tv_nsec = 5000999;
    errno = EBADF;  // a clock that clobbers errno must not change "%m"
    return 0;
}

int broken_clock(clockid_t, timespec *) {
    errno = EINVAL;
    return -1;
}

// The line an overflowing print leaves on standard error; strerror supplies the C library's own
// wording.
const std::string overflow_report = std::string("pbuf_vprintf: vsnprintf: ") + strerror(EOVERFLOW) + "\n";

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_config_ = log_cfg;
        log_cfg = &config_;
    }
    void TearDown() override {
        log_cfg = saved_config_;
        log_clock_gettime = clock_gettime;
    }
    // Lets levels up to LOG_DEBUG through, with system log, time stamps, source positions and hex
    // option off.
    log_config config_ = {LOG_DEBUG, "logtest", false, false, false, false};

  private:
    log_config *saved_config_ = nullptr;
};

// ---- pbuf ----------------------------------------------------------------

TEST(Pbuf, AppendsAndKeepsPositionOnExactFill) {
    // "abc" leaves five bytes, and "defgh" needs six with its terminator, so the second print
    // fails.
    char area[8];
    pbuf pb = pbuf_over(area);
    EXPECT_EQ(pbuf_printf(&pb, "%s", "abc"), 0);
    EXPECT_EQ(pb.pos, area + 3);

    errno = 1234;
    std::string report = stderr_of([&] {
        // Five characters into five bytes of room: no place for the terminator.
        EXPECT_EQ(pbuf_printf(&pb, "%s", "defgh"), EOVERFLOW);
    });
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(report, overflow_report);
    EXPECT_EQ(pb.err, EOVERFLOW);
    // The position stays at 3 after the failure, so the next print overwrites the truncated tail:
    // "de" turns "abcdefg" into "abcde" and clears err.
    EXPECT_EQ(pb.pos, area + 3);
    EXPECT_STREQ(area, "abcdefg");  // the truncated text stays in the area

    EXPECT_EQ(pbuf_printf(&pb, "%s", "de"), 0);
    EXPECT_STREQ(area, "abcde");
    EXPECT_EQ(pb.err, 0);
}

TEST(Pbuf, PutFillsAllButTheTerminator) {
    char area[4];
    pbuf pb = pbuf_over(area);
    pbuf_put(&pb, 'a');
    pbuf_put(&pb, 'b');
    pbuf_put(&pb, 'c');
    EXPECT_STREQ(area, "abc");
}

TEST(PbufDeathTest, PutOnFullAreaEndsWithOverflowRecord) {
    // Static because log_cfg still points here after the test returns; no fixture restores it. The
    // fifth field, dbg_src, puts the "(log.h:...)" part in the expected record.
    static log_config config = {LOG_DEBUG, "logtest", false, false, true, false};
    log_cfg = &config;
    char area[4];
    pbuf pb = pbuf_over(area);
    for (char c : {'a', 'b', 'c'})
        pbuf_put(&pb, c);
    // Three characters and the terminator fill the four bytes, so the fourth put must end the
    // program. The addresses differ from run to run and are matched by pattern.
    EXPECT_EXIT(pbuf_put(&pb, 'd'), ::testing::ExitedWithCode(1),
                "^pbuf_put: \\(log\\.h:[0-9]+\\) overflow 0x[0-9a-f]+ 0x[0-9a-f]+ 4: ");
}

// ---- trace records -------------------------------------------------------

struct PrefixCase {
    bool stamps, src;
    const char *func, *file;
    const char *expected;
};

TEST_F(LogTest, RecordPrefixes) {
    // The parts come in a fixed order: stamp, function, source position. A null function or file
    // drops just its own part, even when dbg_src is on.
    const PrefixCase cases[] = {
        {false, false, "f", "x.cpp", "f: msg 5\n"},
        {false, true, "f", "x.cpp", "f: (x.cpp:7) msg 5\n"},
        {false, true, nullptr, "x.cpp", "(x.cpp:7) msg 5\n"},
        {false, true, "f", nullptr, "f: msg 5\n"},
        {true, false, "f", "x.cpp", "000123.005000: f: msg 5\n"},
        {true, true, "f", "x.cpp", "000123.005000: f: (x.cpp:7) msg 5\n"},
        {true, false, nullptr, nullptr, "000123.005000: msg 5\n"},
    };
    log_clock_gettime = fixed_clock;
    for (const auto &c : cases) {
        config_.dbg_timestamps = c.stamps;
        config_.dbg_src = c.src;
        EXPECT_EQ(stderr_of([&] { trace(c.file, 7, c.func, LOG_INFO, "msg %d", 5); }), c.expected)
            << "stamps " << c.stamps << " src " << c.src;
    }
}

// A named function, because inside a lambda the recorded function name would not be a readable one
// to compare.
void record_from_named_function() { TRACE(LOG_ERR, "x"); }

TEST_F(LogTest, MacroPassesCallSite) {
    config_.dbg_src = true;
    std::string text = stderr_of(record_from_named_function);
    // rfind from position 0 means "starts with"; the line number after the colon is left out, as
    // it moves with edits.
    EXPECT_EQ(text.rfind("record_from_named_function: (log_test.cpp:", 0), 0u) << text;
}

TEST_F(LogTest, ErrnoMarkShowsCallersErrorAfterPrefixes) {
    config_.dbg_timestamps = true;
    log_clock_gettime = fixed_clock;
    // fixed_clock sets EBADF while the stamp is made, so "%m" gives ENOENT only if the caller's
    // errno was kept from before that.
    errno = ENOENT;
    std::string text = stderr_of([] { trace("x.cpp", 1, "open_it", LOG_ERR, "open: %m"); });
    EXPECT_EQ(text, std::string("000123.005000: open_it: open: ") + strerror(ENOENT) + "\n");
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(LogTest, LevelFilterDropsWithoutTouchingErrno) {
    // The limit is inclusive: LOG_INFO (6) is dropped at LOG_NOTICE (5), a LOG_NOTICE record
    // passes.
    config_.level = LOG_NOTICE;
    errno = 42;
    EXPECT_EQ(stderr_of([] { trace("x.cpp", 1, "f", LOG_INFO, "info"); }), "");
    EXPECT_EQ(errno, 42);
    EXPECT_EQ(stderr_of([] { trace("x.cpp", 1, "f", LOG_NOTICE, "notice"); }), "f: notice\n");
    EXPECT_EQ(errno, 42);
}

TEST_F(LogTest, RecordIsCutAt1023Characters) {
    // "f: " and the message make the whole record.
    std::string fits(1020, 'a');
    EXPECT_EQ(stderr_of([&] { trace("x.cpp", 1, "f", LOG_ERR, "%s", fits.c_str()); }), "f: " + fits + "\n");

    // With "f: " this makes 1024 characters, one too many: the last 'b' is lost, and the overflow
    // report comes out ahead of the cut record. The closing newline is not part of the 1023.
    std::string too_long(1021, 'b');
    std::string text = stderr_of([&] { trace("x.cpp", 1, "f", LOG_ERR, "%s", too_long.c_str()); });
    EXPECT_EQ(text, overflow_report + "f: " + too_long.substr(0, 1020) + "\n");
}

TEST_F(LogTest, MessageEndingInNewlineGivesAnEmptyLine) {
    // A record gets its own newline whatever the message ends in.
    EXPECT_EQ(stderr_of([] { trace("x.cpp", 1, "f", LOG_ERR, "done\n"); }), "f: done\n\n");
}

TEST_F(LogTest, DieAndSyserrorExitWithStatusOne) {
    EXPECT_EXIT(die("x.cpp", 3, "f", "bad %d", 7), ::testing::ExitedWithCode(1), "^f: bad 7\n$");
    errno = EACCES;
    EXPECT_EXIT(syserror("boom"), ::testing::ExitedWithCode(1),
                std::string("^syserror: boom : ") + strerror(EACCES) + "\n$");
    config_.level = 2;  // the record is filtered, the exit is not
    EXPECT_EXIT(die("x.cpp", 3, "f", "quiet"), ::testing::ExitedWithCode(1), "^$");
}

TEST_F(LogTest, UnreadableClockEndsWithUnstampedRecord) {
    config_.dbg_timestamps = true;
    log_clock_gettime = broken_clock;
    // The anchors pin the whole output: the clock's error takes the place of "never", and carries
    // no stamp, since making one would need the clock again.
    EXPECT_EXIT(trace("x.cpp", 1, "f", LOG_ERR, "never"), ::testing::ExitedWithCode(1),
                std::string("^f: clock_gettime: ") + strerror(EINVAL) + "\n$");
}

// ---- hex dumps -----------------------------------------------------------

std::string dump(const std::string &data) {
    char area[8192];
    // Empty data adds nothing to the area, so it must already hold an empty string to be returned.
    area[0] = '\0';
    pbuf pb = pbuf_over(area);
    hexdump(&pb, data.data(), data.size());
    return area;
}

TEST(Hexdump, Layout) {
    std::string bytes33;
    for (int i = 0; i <= 0x20; i++)
        bytes33.push_back(static_cast<char>(i));
    // A full line holds 32 bytes in groups of four: 64 digits and 7 spaces, 71 columns, then a
    // space and the text between bars. Short lines are padded to match, so "abc" has 6 digits and
    // 66 spaces. Bytes 7f and 80 show as dots, 20 as a space.
    const struct {
        std::string data, expected;
    } cases[] = {
        {"", ""},
        {"abc", "616263" + std::string(66, ' ') + "|abc" + std::string(29, ' ') + "|\n"},
        {std::string("\x00\x41\x7f\x80", 4), "00417f80" + std::string(64, ' ') + "|.A.." + std::string(28, ' ') + "|\n"},
        {bytes33,
         "00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f |" + std::string(32, '.') +
             "|\n" + "20" + std::string(70, ' ') + "|" + std::string(32, ' ') + "|\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dump(c.data), c.expected) << c.data.size() << " bytes";
}

TEST(Hexdump, ShortLineBlanksWhatTheFullLineLeft) {
    std::string data(32, 'x');
    data += "yz";
    std::string text = dump(data);
    // Each line has 72 columns up to the first bar, then 34 for the text with its bars and a
    // newline: 107.
    ASSERT_EQ(text.size(), 2u * 107);
    EXPECT_EQ(text.substr(107), "797a" + std::string(68, ' ') + "|yz" + std::string(30, ' ') + "|\n");
}

TEST_F(LogTest, HexdumpTraceBothModes) {
    // One above LOG_DEBUG (7), the level these dumps need; at LOG_DEBUG the last check gets
    // nothing.
    config_.level = 8;
    EXPECT_EQ(stderr_of([] { hexdump_trace("\x01\x02\x03\x04\x05", 5, "rx", true); }),
              "rx: (5) 01020304 05  '.....'\n");
    EXPECT_EQ(stderr_of([] { hexdump_trace("A\nB", 3, "rx", false); }), "rx: (3) A<0A>B\n");
    config_.level = LOG_DEBUG;
    EXPECT_EQ(stderr_of([] { hexdump_trace("A", 1, "rx", false); }), "");
}

}  // namespace
