// SPDX-License-Identifier: Apache-2.0
// Decoding, evaluation and the status-file text, driven one pass at a time.
#include "cms_file.h"
#include "error_texts.h"
#include "lamp_status.h"
#include "led.h"
#include "signal_stats.h"
#include "status_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Datagram = std::vector<uint8_t>;

// A first frame carrying one primitive: type byte, address, length, one
// uninterpreted byte, group, id, then the bytes up to the last one read, with
// the given {offset, value} fields set.
Datagram primitive(uint8_t group, uint8_t id, size_t size,
                   std::initializer_list<std::pair<size_t, unsigned>> fields = {}) {
    Datagram d(size, 0);
    d[0] = 0xF1;
    // The length counts the bytes from the id at offset 5 to the end: a 13-byte signal frame gets
    // 8. The smallest frame built here has 9 bytes, so the subtraction does not wrap.
    d[2] = static_cast<uint8_t>(size - 5);
    d[4] = group;
    d[5] = id;
    // Offsets are not bounds-checked, so a new field must lie below `size`.
    for (const auto &[offset, value] : fields)
        d[offset] = static_cast<uint8_t>(value);
    return d;
}
// The level at offset 12 is the last byte the decoder needs, which makes 13 the shortest complete
// frame; the builders below are sized the same way.
Datagram signal(uint8_t level) { return primitive(0xA8, 0x2D, 13, {{12, level}}); }
Datagram call_status(uint8_t state, uint8_t type) {
    return primitive(0xA8, 0x27, 14, {{11, state}, {13, type}});
}
// The result travels low byte first: 0x0136 puts 0x36 at offset 8 and 0x01 at offset 9.
Datagram call_start(unsigned result) {
    return primitive(0xA8, 0x2E, 10, {{8, result & 0xFF}, {9, result >> 8}});
}
Datagram sim(uint8_t value) { return primitive(0x14, 0x02, 9, {{8, value}}); }
Datagram cut(Datagram d, size_t size) {
    // The frame was copied in, and its length byte still describes the uncut frame, so a cut
    // signal frame of 12 bytes goes on claiming 8.
    d.resize(size);
    d.shrink_to_fit();  // so that a read past the end is a heap overflow
    return d;
}

// Holds the state that the daemon's loop carries from one datagram to the next, plus a private
// directory for the SMS error file. GoogleTest builds a new object per test, so status_ and
// report_ start zeroed, whereas the signal counters and their text are process-wide and outlive a
// test.
class StatuslampPass : public ::testing::Test {
  protected:
    // Must run before any reset or count, since both wait on the semaphore that this call
    // initializes.
    static void SetUpTestSuite() { ASSERT_TRUE(signal_stats_init()); }
    void SetUp() override {
        signal_stats_reset();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/statuslamp_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        sbd_path_ = dir_ + "/sbd.status";
    }
    void TearDown() override {
        // The file has to go first because rmdir removes only an empty directory. Tests that never
        // created the file make unlink fail, which does no harm here.
        unlink(sbd_path_.c_str());
        rmdir(dir_.c_str());
    }

    // No value means no file at all, while an empty string makes an empty file. The return type
    // must stay void, as ASSERT_NE returns from the function without a value.
    void set_sbd_status(const std::optional<std::string> &content) {
        unlink(sbd_path_.c_str());
        if (!content)
            return;
        FILE *f = fopen(sbd_path_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(content->data(), 1, content->size(), f);
        fclose(f);
    }

    // One pass of the loop without the relay and the LED: the status file's
    // text, with the chosen LED state in led_state.
    std::string pass(const Datagram &datagram) {
        // Same order as run_receive_loop: decoding updates status_, the CMS code is read anew from
        // the file, and evaluate then judges both together. Because status_ is kept between calls,
        // a test can build up a state over several passes.
        decode_primitive(status_, datagram);
        status_.cms_error = read_cms_code(sbd_path_.c_str());
        evaluate(status_, report_);
        char hex[datagram_hex_size];
        format_hex(datagram, hex, sizeof hex);
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        print_status(out, hex, status_, report_, signal_stats_text());
        // open_memstream guarantees `text` and `size` only after a flush or close, so the stream
        // is closed before they are read. The buffer then belongs to the caller, hence the free
        // below.
        fclose(out);
        std::string result(text, size);
        free(text);
        return result;
    }

    // The lines between "Data=" and "Statistics=".
    std::string middle_lines(const Datagram &datagram) {
        std::string text = pass(datagram);
        // Skips the "Data=" line by starting after the first line end. The cut before
        // "Statistics=" keeps the line end of "Call Error=", which is also how lines() ends its
        // text.
        size_t first = text.find('\n') + 1;
        size_t last = text.rfind("Statistics=");
        return text.substr(first, last - first);
    }

    std::string dir_, sbd_path_;
    lamp_status status_ = {};
    lamp_report report_ = {};
};

// Builds the expected counterpart of middle_lines(). `error` is the overall verdict on the
// "Error=" line; `cms`, `sim_error` and `call_error` are the separate lines that may feed it.
std::string lines(const char *signal, const char *status, const char *error, const char *cms,
                  int code, const char *sim_error, const char *call_error) {
    char text[512];
    snprintf(text, sizeof text,
             "Signal=%s\nStatus=%s\nError=%s\nCMS Error=%s\nCMS Error Code=%d\nSIM Error=%s\n"
             "Call Error=%s\n",
             signal, status, error, cms, code, sim_error, call_error);
    return text;
}

struct RuleCase {
    const char *name;
    std::vector<Datagram> datagrams;  // sent in order; the last one is checked
    std::optional<std::string> sbd_status;
    int led;
    std::string expected;
};

// Two bytes are too short to hold a primitive, so a pass with this evaluates the current state
// without changing what was decoded before.
const Datagram ack = {0xF1, 0x06};
// The leading line and the final line end both matter: CmsFileReading shows that a CMS entry on
// the first line, or one without its line end, reads as 0.
const std::string cms42 = "X\nCMS: 42\n";

TEST_F(StatuslampPass, EvaluationRulesInOrder) {
    // The rows pin the precedence: a CMS error beats a SIM error, which beats a call-start error.
    // A beaten call error still appears on its own line, but a SIM error beaten by a CMS error
    // leaves "SIM Error=" empty: sim(2) with code 42 expects "" there and "congestion" on the
    // "Error=" line.
    const RuleCase cases[] = {
        {"nothing known yet: no signal", {ack}, std::nullopt, LED_OFF,
         lines("0", "Idle", "No Signal", "", 0, "", "")},
        {"signal and no call", {signal(3)}, std::nullopt, LED_ON,
         lines("3", "Idle", "OK", "", 0, "", "")},
        {"signal and a call", {signal(5), call_status(1, 0)}, std::nullopt, LED_BLINK_SLOW,
         lines("5", "Calling", "OK", "", 0, "", "")},
        {"unnamed call state still counts as a call", {signal(1), call_status(0x14, 0)}, std::nullopt,
         LED_BLINK_SLOW, lines("1", "Idle", "OK", "", 0, "", "")},
        {"a call without signal", {call_status(1, 0)}, std::nullopt, LED_OFF,
         lines("0", "Calling", "No Signal", "", 0, "", "")},
        {"signal lost", {signal(4), signal(7)}, std::nullopt, LED_OFF,
         lines("0", "Idle", "No Signal", "", 0, "", "")},
        {"CMS error", {signal(3)}, cms42, LED_BLINK_FAST,
         lines("3", "Idle", "congestion", "congestion", 42, "", "")},
        {"CMS error beats SIM and call errors", {sim(2), call_start(0x0136)}, cms42, LED_BLINK_FAST,
         lines("0", "Idle", "congestion", "congestion", 42, "", "All call control entities busy")},
        {"invalid SIM", {signal(3), sim(2)}, std::nullopt, LED_BLINK_FAST,
         lines("3", "Idle", "Invalid SIM", "", 0, "Invalid SIM", "")},
        {"no SIM", {signal(3), sim(3)}, std::nullopt, LED_BLINK_FAST,
         lines("3", "Idle", "No SIM", "", 0, "No SIM", "")},
        {"SIM value 1 keeps the SIM state", {signal(3), sim(3), sim(1)}, std::nullopt, LED_BLINK_FAST,
         lines("3", "Idle", "No SIM", "", 0, "No SIM", "")},
        {"SIM usable again", {signal(3), sim(3), sim(0)}, std::nullopt, LED_ON,
         lines("3", "Idle", "OK", "", 0, "", "")},
        {"SIM error beats call error", {sim(2), call_start(0xFFFF)}, std::nullopt, LED_BLINK_FAST,
         lines("0", "Idle", "Invalid SIM", "", 0, "Invalid SIM", "Subsidy locked")},
        {"call-start error with signal and SIM fine", {signal(3), sim(0), call_start(0x0136)},
         std::nullopt, LED_BLINK_FAST,
         lines("3", "Idle", "All call control entities busy", "", 0, "",
               "All call control entities busy")},
        {"call-start error persists over other reports",
         {call_start(0x0138), signal(2), call_status(3, 0), ack}, std::nullopt, LED_BLINK_FAST,
         lines("2", "Answering", "Emergency Calls Only", "", 0, "", "Emergency Calls Only")},
        {"call-start success clears the error", {signal(3), call_start(0x0136), call_start(1)},
         std::nullopt, LED_ON, lines("3", "Idle", "OK", "", 0, "", "")},
        {"call-start 0xFFFC has no text", {signal(3), call_start(0xFFFC)}, std::nullopt, LED_ON,
         lines("3", "Idle", "OK", "", 0, "", "")},
        {"other primitive changes nothing", {signal(2), primitive(0xA8, 0x30, 20)}, std::nullopt,
         LED_ON, lines("2", "Idle", "OK", "", 0, "", "")},
    };
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // State carries over between the datagrams of one case but must not leak into the next,
        // where an old SIM or call error would outrank the expected result.
        status_ = {};
        set_sbd_status(c.sbd_status);
        std::string text;
        // Each datagram gets a full pass with the same SMS error file in place; the text is
        // overwritten, so the check sees the last pass.
        for (const Datagram &d : c.datagrams)
            text = middle_lines(d);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(status_.led_state, c.led);
    }
}

TEST_F(StatuslampPass, CallStartResultsAndCallStatusTexts) {
    // Decimal 310 and 312 are 0x0136 and 0x0138 in the rule cases; 0x0137 lies between them and
    // has no text.
    const std::pair<unsigned, const char *> results[] = {
        {1, ""},
        {310, "All call control entities busy"},
        {312, "Emergency Calls Only"},
        {0xFFFB, "Not supported"},
        {0xFFFD, "Not allowed"},
        {0xFFFE, "Bad device"},
        {0xFFFF, "Subsidy locked"},
        {0xFFFC, ""},
        {0x0137, ""},
        {0, ""},
    };
    for (const auto &[result, text] : results) {
        SCOPED_TRACE(result);
        // A call-start error persists until another result replaces it, so a leftover could hide a
        // row that wrongly decodes to nothing.
        status_ = {};
        pass(call_start(result));
        EXPECT_STREQ(report_.call, text);
    }

    struct StatusCase {
        uint8_t state, type;
        const char *text;
    };
    // The type matters in state 4, where 0 reads "Voice", 1 reads "Data" and 2 falls back to
    // "Idle". States without a name, such as 6 and 0xFF, read "Idle" too.
    const StatusCase statuses[] = {
        {0, 0, "Idle"},     {1, 0, "Calling"},     {2, 0, "Ringing"},  {3, 0, "Answering"},
        {4, 0, "Voice"},    {4, 1, "Data"},        {4, 2, "Idle"},     {5, 0, "Terminating"},
        {6, 0, "Idle"},     {0xFF, 1, "Idle"},
    };
    for (const StatusCase &c : statuses) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.type));
        status_ = {};
        pass(call_status(c.state, c.type));
        EXPECT_STREQ(report_.status, c.text);
    }

    // The call type is only taken with a call in progress.
    status_ = {};
    pass(call_status(4, 1));
    // State 0 ends the call, so the 2 sent along is ignored and the 1 from the previous report
    // stays.
    pass(call_status(0, 2));
    EXPECT_EQ(status_.call_type, 1);
}

TEST_F(StatuslampPass, SignalLevelsAndStatistics) {
    struct LevelCase {
        uint8_t level;
        const char *signal_line;
        const char *statistics_line;
    };
    const LevelCase levels[] = {
        {0, "Signal=0", "Statistics=[255:0,0:1,1:0,2:0,3:0,4:0,5:0]"},
        {1, "Signal=1", "Statistics=[255:0,0:0,1:1,2:0,3:0,4:0,5:0]"},
        {2, "Signal=2", "Statistics=[255:0,0:0,1:0,2:1,3:0,4:0,5:0]"},
        {3, "Signal=3", "Statistics=[255:0,0:0,1:0,2:0,3:1,4:0,5:0]"},
        {4, "Signal=4", "Statistics=[255:0,0:0,1:0,2:0,3:0,4:1,5:0]"},
        {5, "Signal=5", "Statistics=[255:0,0:0,1:0,2:0,3:0,4:0,5:1]"},
        // Level 7 counts nothing: the text stays as the level-5 report left it.
        {7, "Signal=0", "Statistics=[255:0,0:0,1:0,2:0,3:0,4:0,5:1]"},
        {255, "Signal=0", "Statistics=[255:1,0:0,1:0,2:0,3:0,4:0,5:0]"},
    };
    for (const LevelCase &c : levels) {
        SCOPED_TRACE(c.level);
        status_ = {};
        signal_stats_reset();
        pass(signal(5));  // a level to replace, counted once
        // Zeroes the counters but not the text. Without it the level-5 row would read 5:2; because
        // of the unchanged text, the level-7 row still shows 5:1.
        signal_stats_reset();
        std::string text = pass(signal(c.level));
        // The surrounding line ends make the match cover a whole line, so a longer value that
        // merely starts the same way can't pass.
        EXPECT_NE(text.find(std::string("\n") + c.signal_line + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\n") + c.statistics_line + "\n"), std::string::npos) << text;
    }

    // From here the counters add up across passes: two reports of level 3 give 3:2, and a 255
    // report then raises the first field, which is slot 6.
    signal_stats_reset();
    pass(signal(3));
    pass(signal(3));
    EXPECT_EQ(std::string(signal_stats_text()), "[255:0,0:0,1:0,2:0,3:2,4:0,5:0]");
    pass(signal(255));
    EXPECT_EQ(std::string(signal_stats_text()), "[255:1,0:0,1:0,2:0,3:2,4:0,5:0]");
    // A reset shows only with the next report.
    signal_stats_reset();
    pass(ack);
    EXPECT_EQ(std::string(signal_stats_text()), "[255:1,0:0,1:0,2:0,3:2,4:0,5:0]");
    // This report formats the text again from the zeroed counters, so the old 3:2 and 255:1 vanish
    // and 1:1 remains.
    pass(signal(1));
    EXPECT_EQ(std::string(signal_stats_text()), "[255:0,0:0,1:1,2:0,3:0,4:0,5:0]");
}

TEST_F(StatuslampPass, CmsFileReading) {
    // Beyond the number formats, the rows fix which line counts: the first line is passed over and
    // the first CMS line after it wins, so 1 is read and not 2. In the long rows, 502 filler bytes
    // put the entry at offsets 503 to 509 and its line end at 510.
    const std::pair<std::optional<std::string>, int> files[] = {
        {std::nullopt, 0},
        {"", 0},
        {cms42, 42},
        {"X\nCMS:42\n", 42},
        {"CMS: 42\n", 0},
        {"CMS:42\nY\n", 0},
        {"X\nCMS: unknown\n", 0},
        {"X\nCMS: unknownish\n", 0},
        {"X\nCMS: 42", 0},
        {"X\nCMS:    -5\n", -5},
        {"X\nCMS: +17\n", 17},
        {"X\nCMS: 12abc\n", 12},
        {"X\nCMS: abc\n", 0},
        {"X\nCMS:\n", 0},
        {"X\nCMS: 1\nCMS: 2\n", 1},
        {"X\nSMS: 9\nCMS: 310\nY\n", 310},
        // The first 511 bytes count: the value's line end is byte 510 ...
        {std::string(502, 'x') + "\nCMS: 42\n", 42},
        // ... or byte 511, which is cut off.
        {std::string(503, 'x') + "\nCMS: 42\n", 0},
        {std::string(600, 'x') + "\nCMS: 42\n", 0},
    };
    for (const auto &[content, code] : files) {
        SCOPED_TRACE(content ? content->substr(0, 40) : "(no file)");
        set_sbd_status(content);
        EXPECT_EQ(read_cms_code(sbd_path_.c_str()), code);
    }
}

TEST_F(StatuslampPass, CmsTexts) {
    // Codes without a text of their own, inside the table's range like 7 or beyond it like 501 and
    // -3, are shown as their decimal number.
    const std::pair<int, const char *> codes[] = {
        {1, "unassigned number"},  {3, "operation not allowed"}, {42, "congestion"},
        {255, "unspecified error"}, {332, "network timeout"},    {500, "unknown error"},
        {7, "7"},                   {333, "333"},                {334, "334"},
        {501, "501"},               {-3, "-3"},
    };
    for (const auto &[code, text] : codes) {
        SCOPED_TRACE(code);
        set_sbd_status("X\nCMS: " + std::to_string(code) + "\n");
        status_ = {};
        std::string lines_text = middle_lines(ack);
        // One search covers three adjacent lines, so it also checks that the verdict and the CMS
        // line carry the same text. The leading line end keeps "Error=" from matching within "CMS
        // Error=".
        EXPECT_NE(lines_text.find(std::string("\nError=") + text + "\nCMS Error=" + text +
                                  "\nCMS Error Code=" + std::to_string(code) + "\n"),
                  std::string::npos)
            << lines_text;
        EXPECT_EQ(status_.led_state, LED_BLINK_FAST);
    }

    // Every table entry: the codes with a text, and none without.
    char number[1024];
    int with_text = 0;
    // For a code without a text, cms_error_text returns the caller's buffer, so comparing
    // addresses tells the two kinds apart. The range stops at 333; code 500, which has a text, is
    // not among the 62.
    for (int code = 0; code < 334; code++)
        if (cms_error_text(code, number, sizeof number) != number)
            with_text++;
    EXPECT_EQ(with_text, 62);
}

TEST_F(StatuslampPass, DataLine) {
    const std::pair<Datagram, std::string> datagrams[] = {
        {{}, "Data=\n"},
        {{0x01, 0xAB, 0x10}, "Data=01,AB,10\n"},
        {{0x00}, "Data=00\n"},
        {ack, "Data=F1,06\n"},
    };
    for (const auto &[datagram, line] : datagrams) {
        std::string text = pass(datagram);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), line);
    }

    // The largest datagram fills the hexadecimal text exactly.
    Datagram largest(datagram_size_max, 0xFE);
    char hex[datagram_hex_size];
    // 4096 bytes need 12288 characters. Before the last byte 3 places are left, so snprintf stores
    // "FE" and a terminator but still returns 3; the final terminator then lands at index 12287,
    // the last one.
    format_hex(largest, hex, sizeof hex);
    std::string expected;
    for (size_t i = 0; i < datagram_size_max; i++)
        expected += i ? ",FE" : "FE";
    EXPECT_EQ(std::string(hex), expected);
}

TEST_F(StatuslampPass, ShortDatagramsCarryNoPrimitive) {
    // Gives every compared field a nonzero value, so that a short datagram decoded by mistake
    // would visibly change or clear one of them.
    const Datagram before[] = {signal(3), call_status(4, 1), call_start(0x0136), sim(2)};
    // The first five stop before the last byte their primitive needs: the 13-byte call status
    // holds its state at offset 11 but lacks the type at 13, and must then leave the state alone
    // as well. The 5-byte one ends before the id, and the last is empty.
    const Datagram short_ones[] = {
        cut(signal(1), 12),           cut(call_status(5, 0), 13), cut(call_status(2, 0), 12),
        cut(call_start(1), 9),        cut(sim(0), 8),             cut(signal(1), 5),
        cut(signal(1), 0),
    };
    for (const Datagram &d : short_ones) {
        SCOPED_TRACE(d.size());
        status_ = {};
        for (const Datagram &b : before)
            pass(b);
        // Copied after the four preparing passes, so that the comparison isolates what the short
        // datagram does.
        lamp_status expected = status_;
        pass(d);
        EXPECT_EQ(status_.signal_level, expected.signal_level);
        EXPECT_EQ(status_.call_state, expected.call_state);
        EXPECT_EQ(status_.call_type, expected.call_type);
        EXPECT_EQ(status_.call_error, expected.call_error);
        EXPECT_EQ(status_.sim_state, expected.sim_state);
    }

    // A call that ends needs no call-type byte.
    status_ = {};
    pass(call_status(4, 1));
    // Twelve bytes end with the state at offset 11. The same length with state 2 is ignored above,
    // but state 0 is accepted.
    pass(cut(call_status(0, 0), 12));
    EXPECT_EQ(status_.call_state, 0);
}

}  // namespace
