// SPDX-License-Identifier: Apache-2.0
// The reader's records for byte streams as transceivers send them, fed whole
// and byte by byte.
#include "sbdat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds byte streams to at_reader in pieces of a chosen size, copies each record into a Seen and
// compares the list with the expected one. The table of cases runs twice, whole and one byte at a
// time, which shows that lines and blocks survive any split between calls. Two further tests look
// at the indicator's numbers and at a reset in the middle of a block. Seen owns its text because a
// record's span is only valid until the next call.
struct Seen {
    at_kind kind;
    std::string text;
    bool checksum_ok = false;
    bool operator==(const Seen &) const = default;
};

// Lets the test framework print readable records when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << static_cast<int>(s.kind) << ":'" << s.text << "'" << (s.checksum_ok ? " sum ok" : "");
}

// `chunk` must be above 0 for a stream that isn't empty, or the loop never advances. One reader
// serves all pieces, so a partial line or block carries over.
std::vector<Seen> read_all(const std::string &stream, bool binary, size_t chunk) {
    at_reader reader;
    if (binary)
        reader.expect_binary();
    std::vector<Seen> seen;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        auto view = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(stream.data()) + at,
                                             std::min(chunk, stream.size() - at));
        at_record rec;
        // One piece can hold several records; next shortens the view each time and returns false
        // once it is used up.
        while (reader.next(view, rec))
            seen.push_back({rec.kind, std::string(at_chars(rec.text), rec.text.size()),
                            rec.kind == at_kind::binary && rec.checksum_ok});
    }
    return seen;
}

using K = at_kind;
// The length 7 is given because the text starts with a zero byte, and the literal is split so that
// "abc" isn't read as part of the hex escape.
const std::string block_abc = std::string("\x00\x03" "abc" "\x01\x26", 7);  // 0x61+0x62+0x63 = 0x126

struct Case {
    const char *name;
    std::string stream;
    bool binary;
    std::vector<Seen> expected;
};

// Uses block_abc, so it has to be defined after it. The length 0x07a9 is 1961, one above
// at_mt_max: the reader reports those two bytes and returns to lines, so the OK is still found.
// The "abd" block sums to 0x127 but carries 0x126, and its message is delivered all the same with
// checksum_ok false.
const Case cases[] = {
    {"verbose with echo", "AT+CGSN\r\r\n300234010753370\r\n\r\nOK\r\n", false,
     {{K::echo, "AT+CGSN"}, {K::info, "300234010753370"}, {K::ok, "OK"}}},
    {"numeric without echo", "300234010753370\r\n0\r", false, {{K::info, "300234010753370"}, {K::ok, "0"}}},
    {"numeric error", "4\r", false, {{K::error, "4"}}},
    {"unsolicited inside a session reply",
     "AT+SBDIX\r\r\nSBDRING\r\n\r\n+CIEV:0,4\r\n+SBDIX: 0, 12, 0, 0, 0, 0\r\n+CIEV:1,0\r\n\r\nOK\r\n", false,
     {{K::echo, "AT+SBDIX"},
      {K::ring, "SBDRING"},
      {K::indicator, "+CIEV:0,4"},
      {K::info, "+SBDIX: 0, 12, 0, 0, 0, 0"},
      {K::indicator, "+CIEV:1,0"},
      {K::ok, "OK"}}},
    {"prompt and status digit", "AT+SBDWB=3\r\r\nREADY\r\n0\r\n\r\nOK\r\n", false,
     {{K::echo, "AT+SBDWB=3"}, {K::ready, "READY"}, {K::ok, "0"}, {K::ok, "OK"}}},
    {"garbage then a clean line", std::string("\x01\xff" "ab") + "\r\nOK\r\n", false,
     {{K::garbage, "\x01\xff" "ab"}, {K::ok, "OK"}}},
    {"overlong line is cut", std::string(300, 'x') + "\r\nERROR\r\n", false,
     {{K::garbage, std::string(at_line_max, 'x')}, {K::error, "ERROR"}}},
    {"unknown line", "+XYZ: 1\r\n", false, {{K::info, "+XYZ: 1"}}},
    {"binary after echo and ring", "AT+SBDRB\r\r\nSBDRING\r\n" + block_abc + "\r\nOK\r\n", true,
     {{K::echo, "AT+SBDRB"}, {K::ring, "SBDRING"}, {K::binary, "abc", true}, {K::ok, "OK"}}},
    {"binary without echo", block_abc + "0\r", true, {{K::binary, "abc", true}, {K::ok, "0"}}},
    {"binary with a bad checksum", std::string("\x00\x03" "abd\x01\x26", 7) + "OK\r\n", true,
     {{K::binary, "abd", false}, {K::ok, "OK"}}},
    {"binary of no bytes", std::string("\x00\x00\x00\x00", 4), true, {{K::binary, "", true}}},
    {"binary length over the largest MT", std::string("\x07\xa9", 2) + "\r\nOK\r\n", true,
     {{K::garbage, "\x07\xa9"}, {K::ok, "OK"}}},
    // Bytes of the message that look like line ends or results stay message.
    {"binary holding line ends", std::string("\x00\x04" "\r\nOK\x00\xb1", 8), true,
     {{K::binary, "\r\nOK", true}}},
};

TEST(AtReader, RecordsOfEachStreamWholeAndByteByByte) {
    for (const auto &c : cases) {
        EXPECT_EQ(read_all(c.stream, c.binary, c.stream.size()), c.expected) << c.name;
        // Here even the two length bytes and the two checksum bytes arrive in separate calls.
        EXPECT_EQ(read_all(c.stream, c.binary, 1), c.expected) << c.name << " (byte by byte)";
    }
}

TEST(AtReader, IndicatorCarriesItsNumbers) {
    at_reader reader;
    std::string s = "+CIEV: 1, 1\r\n";
    auto view = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    at_record rec;
    ASSERT_TRUE(reader.next(view, rec));
    EXPECT_EQ(rec.kind, at_kind::indicator);
    EXPECT_EQ(rec.indicator, 1);
    EXPECT_EQ(rec.value, 1);
}

TEST(AtReader, ResetDropsAPartialBlock) {
    at_reader reader;
    reader.expect_binary();
    // Announces 5 message bytes, so the block needs 9 in all and only 4 have come.
    std::string part("\x00\x05" "ab", 4);
    auto view = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(part.data()), part.size());
    at_record rec;
    EXPECT_FALSE(reader.next(view, rec));
    // Without this, the four bytes of "OK\r\n" would count as block bytes 5 to 8 and no record
    // would come out.
    reader.reset();
    std::string ok = "OK\r\n";
    view = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(ok.data()), ok.size());
    ASSERT_TRUE(reader.next(view, rec));
    EXPECT_EQ(rec.kind, at_kind::ok);
}

}  // namespace
