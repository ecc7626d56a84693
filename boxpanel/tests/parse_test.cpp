// SPDX-License-Identifier: Apache-2.0
// The pure parts of boxpanel: status files, the SMS error state, the LED
// rules, hexadecimal MO input, history lines and the login throttle.
#include "box_files.h"
#include "history.h"
#include "mo_send.h"
#include "sessions.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sodium.h>

namespace {

// Feeds literal inputs to the parsers, the LED rules, the login throttle and the session table,
// and compares the results with expected values. Status text goes through parse_status into a
// status_file, which the LED test then hands to led_state_of. Table rows stream their input into
// the failure message, so that a failing row can be told from its neighbours. The throttle and
// session tests hold state, so the order of their calls is part of what they check.
TEST(StatusFile, KeyValueLinesInOrderWithBoundsAndOddLines) {
    const char text[] = "Signal=3\nno equals sign\n=no key\nStatus=Voice \r\nEmpty=\nCMS Error=x=y\nLast=cut";
    status_file f;
    parse_status(text, sizeof text - 1, f);
    EXPECT_TRUE(f.present);
    // Seven lines give five pairs: "no equals sign" has no '=' and "=no key" has nothing before
    // it, so both are dropped.
    ASSERT_EQ(f.pairs.size(), 5u);
    EXPECT_EQ(f.get("Signal"), "3");
    EXPECT_EQ(f.get("Status"), "Voice");  // blanks and CR at the end dropped
    EXPECT_EQ(f.get("Empty"), "");
    // The first '=' splits the line; the second stays in the value.
    EXPECT_EQ(f.get("CMS Error"), "x=y");
    EXPECT_EQ(f.get("Last"), "cut");  // the last line needs no line end
    EXPECT_EQ(f.get("Missing", "fallback"), "fallback");
    // Only the bytes given are read: "Signal=3" cut after "Signa".
    status_file cut;
    parse_status(text, 5, cut);
    EXPECT_TRUE(cut.pairs.empty());
    // Seven bytes are exactly "Signal=", so the key is complete and its value empty.
    parse_status(text, 7, cut);
    ASSERT_EQ(cut.pairs.size(), 1u);
    EXPECT_EQ(cut.pairs[0].value, "");
}

TEST(SmsError, TheValueAfterTheFirstCmsLine) {
    struct row {
        const char *text;
        const char *value;
    } rows[] = {
        {"X\nCMS: 42\n", "42"},
        {"X\nCMS:500\nCMS: 7\n", "500"},
        {"X\nCMS:   unknown\n", "unknown"},
        {"CMS: 42\n", ""},   // not after a line end
        {"X\nCMS: 42", ""},  // no line end after the value
        {"", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(parse_sms_error(r.text, strlen(r.text)), r.value) << r.text;
}

TEST(Led, FromItsSysfsFilesAndFromTheModemState) {
    // With "none" a non-zero second text gives 0 and "0" gives 1; with "pattern" the two known
    // sequences give 2 and 3. The other rows give -1.
    struct row {
        const char *trigger, *second;
        int state;
    } files[] = {
        {"none", "1", 0}, {"none", "255", 0}, {"none", "0", 1}, {"none", "", -1},
        {"pattern", "0 100 1 100", 2}, {"pattern", "0 1000 1 1000", 3}, {"pattern", "1 5", -1}, {"timer", "", -1},
    };
    for (const row &r : files)
        EXPECT_EQ(led_state_of(r.trigger, r.second), r.state) << r.trigger << " " << r.second;

    // An error outranks the status: Voice gives 3 with "OK" but 2 with "Invalid SIM".
    struct kst_row {
        const char *text;
        int state;
    } kst[] = {
        {"Status=Idle\nError=OK\n", 0},
        {"Status=Voice\nError=OK\n", 3},
        {"Status=Idle\nError=No Signal\n", 1},
        {"Status=Voice\nError=Invalid SIM\n", 2},
        {"Status=Idle\nError=All call control entities busy\n", 2},
    };
    for (const kst_row &r : kst) {
        status_file f;
        parse_status(r.text, strlen(r.text), f);
        EXPECT_EQ(led_state_of(f), r.state) << r.text;
    }
    EXPECT_EQ(led_state_of(status_file{}), -1) << "no status file yet";
}

TEST(MoHex, PairsOfDigitsWithBlanksBetweenBytes) {
    struct row {
        const char *text;
        bool ok;
        // A std::string with an explicit length, because a plain literal would end at the leading
        // NUL of the second row.
        std::string bytes;
    } rows[] = {
        {"48656c6C6F", true, "Hello"},
        {"00 ff\n10", true, std::string("\0\xff\x10", 3)},
        {"", true, ""},
        {"0", false, ""},
        {"0 0", false, ""},  // a blank inside a byte
        {"gg", false, ""},
        {"0x10", false, ""},
    };
    for (const row &r : rows) {
        std::string out;
        EXPECT_EQ(mo_parse_hex(r.text, out), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(out, r.bytes) << r.text;
        }
    }
}

TEST(History, LinesOfTheFile) {
    history_record r{};
    EXPECT_TRUE(history_parse("1700000000,5,1,-1\n", r));
    EXPECT_EQ(r.time, 1700000000);
    EXPECT_EQ(r.signal, 5);
    EXPECT_EQ(r.service, 1);
    EXPECT_EQ(r.session, -1);
    // Exactly four numbers are required, with nothing after the last, and a time of 0 is refused
    // even when the rest is valid.
    for (const char *bad : {"", "time,signal,service,session\n", "1,2,3\n", "1,2,3,4,5\n", "0,1,1,1\n", "1,2,3,4x\n"})
        EXPECT_FALSE(history_parse(bad, r)) << bad;
}

TEST(LoginThrottle, DoublesPerFailureUpTo16SecondsPerAddress) {
    login_throttle t;
    // The sixth failure would double to 32000 ms but stays at the 16000 ms limit.
    const long expected[] = {1000, 2000, 4000, 8000, 16000, 16000};
    for (long ms : expected)
        EXPECT_EQ(t.failed("198.18.0.2").count(), ms);
    EXPECT_EQ(t.failed("198.18.0.3").count(), 1000) << "another address starts afresh";
    t.succeeded("198.18.0.2");
    EXPECT_EQ(t.failed("198.18.0.2").count(), 1000) << "a login clears the count";
}

TEST(Sessions, TokensAreRandomAndTheOldestGoesWhenFull) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    session_table table;
    std::string first = table.open("alice");
    session_info info;
    ASSERT_TRUE(table.find(first, info));
    EXPECT_EQ(info.user, "alice");
    EXPECT_EQ(info.csrf.size(), token_hex);
    EXPECT_NE(info.csrf, first);
    EXPECT_FALSE(table.find(first.substr(0, 63) + "x", info));
    EXPECT_FALSE(table.find("", info));
    // With the first session this opens sessions_max + 1, one more than fit, so the first must go.
    for (size_t i = 0; i < sessions_max; i++)
        EXPECT_NE(table.open("bob"), first);
    EXPECT_FALSE(table.find(first, info)) << "the oldest made room";
}

}  // namespace
