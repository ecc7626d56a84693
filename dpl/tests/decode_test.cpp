// SPDX-License-Identifier: Apache-2.0
// The primitive catalogue: received bytes in, message text and raw text out.
#include "dpl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using dpl::Decoded;
using dpl::Flavour;

// Checks the decoder mainly by table: EveryCase turns a row's hex text into bytes, runs them
// through the local decode wrapper and compares kind, size, message text and raw text with the
// row. The wrapper passes the bytes in a block of exactly their size and returns the texts as
// strings, so a result outlives the next call. Separate tests cover the limits: too few bytes, the
// cut of a long message, the longest primitive, and appendFormat on a full text. A new primitive
// normally needs just a new row.
std::vector<uint8_t> parse_hex(const std::string &hex) {
    std::vector<uint8_t> out;
    unsigned byte;
    int used;
    // %n stores how many characters were read, leading space included, and does not count in
    // sscanf's result. For "81 05" the first pass reads 81 with used = 2, the second reads " 05"
    // with used = 3, and at the end of the string sscanf no longer returns 1.
    for (const char *p = hex.c_str(); sscanf(p, " %2x%n", &byte, &used) == 1; p += used)
        out.push_back(static_cast<uint8_t>(byte));
    return out;
}

// The received bytes exactly, in a heap block of their own size, so that the
// address sanitizer sees any read beyond them.
struct Result {
    Decoded decoded;
    // Both texts are copies, since the buffers they come from are cleared and refilled by the next
    // call.
    std::string message;
    std::string raw;
};
Result decode(const std::vector<uint8_t> &bytes, Flavour flavour = Flavour::linkscope) {
    // Being static, this keeps its contents between calls; without the clear below, texts of an
    // earlier case could show up in a later one.
    static dpl::FrameText out;
    out.clear();
    auto exact = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // The qualified name is needed: plain decode would find this wrapper.
    Decoded d = dpl::decode({exact.get(), bytes.size()}, flavour, out);
    return {d, out.messageText, out.rawText};
}

// A row may stop after raw, which means linkscope and a known primitive. The order of the members
// matters: a row that states another kind has to spell out the flavour before it, even when that
// is linkscope.
struct Case {
    // Single spaces and upper case are required where raw is nullptr, because all_bytes then turns
    // this very text into the expected raw text. The second byte also sets the expected size.
    const char *bytes;    // upper-case hex; header from byte 0
    const char *message;
    // Must be given where the raw text differs from the input: PIN digits appear as **, and bytes
    // beyond the primitive's size are left out. With length byte 04 the size is 8, so raw stops
    // after eight bytes although the message still shows levels read from behind them.
    const char *raw;      // nullptr: every byte, comma-separated
    Flavour flavour = Flavour::linkscope;
    Decoded::Kind kind = Decoded::known;
};

constexpr Flavour prim = Flavour::primscope;

// Adjacent literals are joined, so the double space between pieces such as " PIN2, " and " OLD PIN
// (4): " is part of the expected text. In that row byte 9 (02) gives PIN2, byte 10 (04) the length
// of the old PIN, bytes 11 to 14 its digits, byte 15 (04) the length of the new PIN and bytes 16
// to 19 its digits. Message and raw text can end at different places: with length byte 08 the raw
// text holds 12 bytes, while the result text runs on to ABC. A dialled number is cut too: 25
// letters arrive, 20 are shown.
const Case cases[] = {
    // registration and keypad
    {"81 05 00 A7 12 00 00 00 00", "INIT message for my IP", "81,05,00,A7,12,00,00,00,00"},
    {"01 05 00 A7 12 00 00 00 00", "INIT message for different IP", nullptr},
    {"81 11 00 A7 13 00 00 00 0A 00 00 00 00 00 00 00 20 00 00 0A 41",
     "RTI (Register)" " VORRIDA MOBILE HANDSET, " " EXTERNAL CARD READER, " " SIM AVAILABILITY, "
     " CALL STATUS, " " SIM ACCESS, " " VORRIDA SPECIFIC, ", nullptr},
    {"81 11 00 A7 13 00 00 00 08 00 00 00 00 00 00 00 80 00 00 FF FF",
     "RTI (Register)" " DHFA (HANDSFREE), " " UNIVERSAL CONTROLLER, " " SIM AVAILABILITY, " " MMI STATS, "
     " INDICATORS, " " PERSONAL DIRECTORY STATS, " " CALL STATUS, " " POWER DOWN, " " SIM ACCESS, "
     " VORRIDA SPECIFIC, ", nullptr},
    {"81 11 00 A7 13 00 00 00 32 00 00 00 00 00 00 00 00 00 00 00 06",
     "RTI (Register)" " UNIVERSAL CONTROLLER, ", nullptr},
    {"81 11 00 A7 13 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00", "RTI (Register)", nullptr},
    {"81 05 00 A7 17 00 00 0A 00", "HSKPD  A", nullptr},
    {"81 05 00 A7 17 00 00 FF 00", "HSKPD FF", nullptr},

    // call, audio and indicators
    {"81 05 00 A7 01 00 00 00 00", "IP_MUTE_DTMF_FBK_REQ PLAY ALL DTMF ", nullptr},
    {"81 05 00 A7 01 00 00 01 00", "IP_MUTE_DTMF_FBK_REQ MUTE ALL DTMF ", nullptr},
    {"81 05 00 A7 01 00 00 02 00", "IP_MUTE_DTMF_FBK_REQ UNDEFINED FAILURE ", nullptr},
    {"81 05 00 A8 04 00 00 00 00", "IP_SIGNAL_LEVEL_REQ", nullptr},
    {"81 05 00 A8 20 00 00 00 00", "IP_CALL_ACCEPT_REQ", nullptr},
    {"81 05 00 A8 21 00 00 00 00", "IP_CALL_RELEASE_REQ", nullptr},
    {"81 05 00 A8 35 00 00 00 00", "IP_CALL_DTMF_REQ", nullptr},
    {"81 05 00 A8 42 00 00 00 00", "IP_SIDETONE_CNF", nullptr},
    {"81 13 00 A8 05 00 00 00 00 91 00 31 32 33 34 35 36 37 38 39 30 31 00",
     "IP_CALL_START_REQ" " TYPE OF NUMBER INTERNATIONAL, " " ISDN E.164 " " DIALING: " "12345678901", nullptr},
    {"81 20 00 A8 05 00 00 00 00 80 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59",
     "IP_CALL_START_REQ" " TYPE OF NUMBER UNKNOWN, " " UNKNOWN NPI " " DIALING: " "ABCDEFGHIJKLMNOPQRST", nullptr},
    {"81 08 00 A8 05 00 00 00 00 A1 00 00", "IP_CALL_START_REQ" " ISDN E.164 " " DIALING: ", nullptr},
    {"81 05 00 A8 2E 00 00 36 01", "IP_CALL_START_CNF BUSY ", nullptr},
    {"81 05 00 A8 2E 00 00 38 01", "IP_CALL_START_CNF EMERGENCY CALLS ONLY ", nullptr},
    {"81 05 00 A8 2E 00 00 FF FF", "IP_CALL_START_CNF SUBSIDY LOCKED ", nullptr},
    {"81 05 00 A8 2E 00 00 FC FF", "IP_CALL_START_CNF", nullptr},
    {"81 09 00 A8 27 00 00 00 00 00 14 00 00", "IP_CALL_STATUS_IND " " FULLY ACTIVE, " " VOICE ", nullptr},
    {"81 09 00 A8 27 00 00 00 00 00 06 00 01", "IP_CALL_STATUS_IND " " DATA ", nullptr},
    {"81 09 00 A8 27 00 00 00 00 00 02 00 02", "IP_CALL_STATUS_IND " " WAITING TO ANSWER MT CALL, ", nullptr},
    {"81 05 00 A8 25 00 00 00 02", "IP_INDR_CTRL_STATE_IND" " IN USE " " FLASHING ", nullptr},
    {"81 05 00 A8 25 00 00 01 01", "IP_INDR_CTRL_STATE_IND" " ON ", nullptr},
    {"81 05 00 A8 25 00 00 03 00", "IP_INDR_CTRL_STATE_IND" " HOME ZONE " " OFF ", nullptr},
    {"81 0F 00 A8 29 00 00 00 00 00 00 00 00 FF 64 00 00 00 01",
     "IP_CLASS_IND" " SIM LOCS INITIALIZING, " " EEPROM LOCATIONS 100, " " GOOD DEVICE, " " LOCKED ", nullptr},
    {"81 0F 00 A8 29 00 00 00 00 00 00 00 00 05 FF 00 03 00 00",
     "IP_CLASS_IND" " SIM LOCATIONS 5, " " EEPROM LOCS INITIALIZING, " " BAD DEVICE, " " UNLOCKED ", nullptr},
    {"81 08 00 A8 2D 00 00 FF 00 05 00 03", "IP_SIGNAL_LEVEL_CNF " " MAX LEVEL 5, " " CURRENT LEVEL 3 ", nullptr},
    {"81 08 00 A8 2D 00 00 01 00 FF 00 FF",
     "IP_SIGNAL_LEVEL_CNF " " SUCCESS, " " MAX LEVEL 255, " " CURRENT LEVEL 255 ", nullptr},
    {"81 08 00 A8 2D 00 00 FE 00 05 00 03",
     "IP_SIGNAL_LEVEL_CNF " " BAD DEVICE, " " MAX LEVEL 5, " " CURRENT LEVEL 3 ", nullptr, prim},
    {"81 05 00 A8 40 00 00 02 00", "IP_AUDIO_ROUTING_REQ DIGITAL AUDIO ", nullptr},
    {"81 05 00 A8 40 00 00 03 00", "IP_AUDIO_ROUTING_REQ", nullptr},
    {"81 05 00 A8 41 00 00 00 00", "IP_SIDETONE_REQ, DISABLE SIDETONE ", nullptr},
    {"81 05 00 A8 41 00 00 01 00", "IP_SIDETONE_REQ, ENABLE SIDETONE ", nullptr, prim},
    {"81 08 00 A8 48 00 00 00 00 35 35 00", "", nullptr, Flavour::linkscope, Decoded::callerId},

    // SIM, PIN and supplementary services
    {"81 05 00 A7 03 00 00 00 00", "IP_CHANGE_PIN_REQ SUCCESS ", nullptr},
    {"81 05 00 A7 05 00 00 05 00", "IP_CHANGE_PIN_STATE_REQ INCORRECT PIN ", nullptr},
    {"81 05 00 A8 3B 00 00 08 00", "IP_GEN_PIN_SET_CNF ILLEGAL STATE FOR OPERATION ", nullptr},
    {"81 05 00 A8 3B 00 00 09 00", "IP_GEN_PIN_SET_CNF UNDEFINED FAILURE ", nullptr},
    {"81 10 00 A7 02 00 00 00 00 02 04 31 32 33 34 04 35 36 37 38",
     "IP_CHANGE_PIN_REQ" " PIN2, " " OLD PIN (4): " "****" " NEW PIN (4): " "****",
     "81,10,00,A7,02,00,00,00,00,02,04,**,**,**,**,04,**,**,**,**"},
    {"81 0B 00 A7 02 00 00 00 00 00 00 03 31 32 33",
     "IP_CHANGE_PIN_REQ" " KEYPAD, " " OLD PIN (0): " " NEW PIN (3): " "***",
     "81,0B,00,A7,02,00,00,00,00,00,00,03,**,**,**"},
    {"81 0C 00 A7 04 00 00 00 00 01 00 04 31 32 33 34",
     "IP_CHANGE_PIN_STATE_REQ" " PIN1, " " ENABLE, " " PIN (4): " "****",
     "81,0C,00,A7,04,00,00,00,00,01,00,04,**,**,**,**"},
    {"81 09 00 A7 04 00 00 00 00 00 01 01 39",
     "IP_CHANGE_PIN_STATE_REQ" " KEYPAD, " " DISABLE, " " PIN (1): " "*", "81,09,00,A7,04,00,00,00,00,00,01,01,**"},
    {"81 08 00 A7 04 00 00 00 00 02 00 00", "IP_CHANGE_PIN_STATE_REQ" " PIN (0): ", nullptr},
    {"81 07 00 A8 3A 00 00 00 00 00 04", "IP_GEN_PIN_SET_REQ" " ENTERED PIN: " " NEW PIN LEN: 4", nullptr},
    {"81 09 00 A8 3A 00 00 00 00 02 31 32 06", "IP_GEN_PIN_SET_REQ" " ENTERED PIN: " "**" " NEW PIN LEN: 6",
     "81,09,00,A8,3A,00,00,00,00,02,**,**,06", prim},
    {"81 0B 00 A8 3A 00 00 00 00 02 31 32 02 35 36", "IP_GEN_PIN_SET_REQ" " ENTERED PIN: " "**" " NEW PIN LEN: 2",
     "81,0B,00,A8,3A,00,00,00,00,02,**,**,02,**,**"},
    {"81 0C 00 A7 0C 00 00 00 0C 21 00 4F 4B 0D 0A 00",
     "IP_SS_STATUS_IND" " SUCCESS" " ACTIVATE" " ALL CALL FORWARDING UNCONDITIONAL" " RESULT: " "OK", nullptr},
    {"81 08 00 A7 0C 00 00 01 14 11 00 00", "IP_SS_STATUS_IND" " ERROR" " RESULT: ", nullptr},
    {"81 08 00 A7 0C 00 00 01 26 00 00 00",
     "IP_SS_STATUS_IND" " ERROR" " FORWARD CHECK INDICATION" " CALLING LINE INDICATION PRESENTATION" " RESULT: ",
     nullptr},
    // the result text runs past the primitive to the end of the received bytes
    {"81 08 00 A7 0C 00 00 02 FF FF 00 41 42 43 06",
     "IP_SS_STATUS_IND" " REJECTED" " OPERATION INVALID" " INVALID SS CODE" " RESULT: " "ABC\x06",
     "81,08,00,A7,0C,00,00,02,FF,FF,00,41"},
    {"81 05 00 14 02 00 00 03 00", "SEEM_ACTIVATE_CNF 3 VOLT, ", nullptr},
    {"81 05 00 14 0F 00 00 02 00", "SEEM_STATUS_CNF PIN ENABLED, PIN ENTRY REQUIRED", nullptr},
    {"81 05 00 14 0F 00 00 04 00", "SEEM_STATUS_CNF", nullptr},
    {"81 05 00 14 0F 00 00 00 00", "SEEM_STATUS_CNF", nullptr},
    {"81 05 00 14 17 00 00 05 00", "SEEM_PIN_VERIFY_CNF PIN BLOCKED", nullptr},
    {"81 05 00 14 17 00 00 07 00", "SEEM_PIN_VERIFY_CNF", nullptr},
    {"81 05 00 14 13 00 00 03 00", "SEEM_PIN_DISABLE_CNF PIN ALREADY DISABLED", nullptr},
    {"81 05 00 14 13 00 00 08 00", "SEEM_PIN_DISABLE_CNF OTHER TECHNICAL PROBLEM", nullptr},

    // unknown pairs
    {"81 05 00 15 02 00 00 00 00", "Unknown primitive 0x02", nullptr, Flavour::linkscope, Decoded::unknown},
    {"81 05 00 A8 22 00 00 00 00", "Unknown primitive 0x22", nullptr, Flavour::linkscope, Decoded::unknown},
    {"81 05 00 A8 49 00 00 00 00", "Unknown primitive 0x49", nullptr, Flavour::linkscope, Decoded::unknown},
    {"81 05 00 A8 43 00 00 00 00", "Unknown primitive 0x43", nullptr, prim, Decoded::unknown},
    {"81 08 00 A8 48 00 00 00 00 35 35 00", "Unknown primitive 0x48", nullptr, prim, Decoded::unknown},

    // lengths and parameters beyond the received bytes
    {"81 FF 00 A7 12 00 00 00 00", "INIT message for my IP", nullptr},
    {"81 09 00 A8 27 00 00 00 00 00 14", "IP_CALL_STATUS_IND " " FULLY ACTIVE, ", nullptr},
    {"81 0F 00 A8 29 00 00 00 00", "IP_CLASS_IND", nullptr},
    {"81 08 00 A8 2D 00 00 01 00 07", "IP_SIGNAL_LEVEL_CNF " " SUCCESS, " " MAX LEVEL 7, ", nullptr},
    {"81 10 00 A7 02 00 00 00 00 01 C8 31 32", "IP_CHANGE_PIN_REQ" " PIN1, " " OLD PIN (200): " "**",
     "81,10,00,A7,02,00,00,00,00,01,C8,**,**"},
    {"81 13 00 A8 05 00 00 00 00 00 00 31 32", "IP_CALL_START_REQ" " UNKNOWN NPI " " DIALING: " "12", nullptr},
    {"81 04 00 A8 2D 00 00 01 00 05 00 03 06",
     "IP_SIGNAL_LEVEL_CNF " " SUCCESS, " " MAX LEVEL 5, " " CURRENT LEVEL 3 ", "81,04,00,A8,2D,00,00,01"},
};

// Gives the raw text of a row whose bytes all appear unmasked: "81 05 00" becomes "81,05,00".
// Spaces are replaced one for one, so a double space in a row would yield two commas and fail the
// comparison.
std::string all_bytes(const char *hex) {
    std::string raw = hex;
    for (char &c : raw)
        if (c == ' ')
            c = ',';
    return raw;
}

TEST(DecodeCatalogue, EveryCase) {
    for (const Case &c : cases) {
        // Names the failing row, which the line number of a check inside the loop cannot do.
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> bytes = parse_hex(c.bytes);
        Result r = decode(bytes, c.flavour);
        // EXPECT rather than ASSERT lets the other checks and the remaining rows run after a
        // mismatch.
        EXPECT_EQ(r.decoded.kind, c.kind);
        // The size follows the header, not the bytes received: the row starting 81 FF has nine
        // bytes but must report 255 + 4 = 259. FrameLayer::decodePrimitive consumes this size, and
        // that is how an overlong length ends a datagram.
        EXPECT_EQ(r.decoded.size, bytes[1] + 4u);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.raw, c.raw ? c.raw : all_bytes(c.bytes));
    }
}

// Eight bytes are one short of the minimum. The length byte 05 gives 5 + 4 = 9, so the expected
// size is larger than the input, and both texts must stay empty. FrameLayer::decodePrimitive makes
// the same length test itself and returns before decoding.
TEST(DecodeCatalogue, FewerThanNineBytesAreNotDecoded) {
    Result r = decode(parse_hex("81 05 00 A7 12 00 00 00"));
    EXPECT_EQ(r.decoded.kind, Decoded::tooShort);
    EXPECT_EQ(r.decoded.size, 9u);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.raw, "");
}

TEST(DecodeCatalogue, MessageIsCutAt999Characters) {
    // A result text that runs to the end of the received bytes; primscope's
    // joined bytes may be longer than a datagram.
    std::vector<uint8_t> bytes = parse_hex("81 08 00 A7 0C 00 00 00 00 00 00");
    // The 11 bytes above are kept and 1289 x follow. None of these is zero, so nothing ends the
    // result text before the 999-character limit.
    bytes.resize(1300, 'x');
    Result r = decode(bytes);
    // ASSERT stops the test here on a wrong length, so back() below is never called on an empty
    // string.
    ASSERT_EQ(r.message.size(), 999u);
    EXPECT_EQ(r.message.substr(0, 49), "IP_SS_STATUS_IND SUCCESS CALLING LINE INDICATION ");
    // An x at the end shows that the cut fell inside the result text, with the part that fits
    // kept.
    EXPECT_EQ(r.message.back(), 'x');
}

TEST(DecodeCatalogue, LongestPrimitiveHasFullRawText) {
    std::vector<uint8_t> bytes = parse_hex("81 FF 00 A8 04");
    // Fills up behind the five header bytes; the length byte FF announces 255 + 4 = 259 bytes, the
    // most one byte can express.
    bytes.resize(dpl::maxPrimitive, 0xAB);
    Result r = decode(bytes);
    // 259 bytes make 518 hex digits and 258 commas between them, 776 characters in all.
    EXPECT_EQ(r.raw.size(), 776u);
    // The last two bytes are there and no comma trails behind them.
    EXPECT_EQ(r.raw.substr(r.raw.size() - 6), ",AB,AB");
}

TEST(DecodeCatalogue, AppendsCutSilently) {
    dpl::Text text = "";
    std::string chunk(600, 'a');
    dpl::appendFormat(text, "%s", chunk.c_str());
    // 399 of these 600 characters still fit behind the first 600, so the piece is cut rather than
    // refused as a whole.
    dpl::appendFormat(text, "%s", chunk.c_str());
    EXPECT_EQ(std::string(text), std::string(999, 'a'));
    // Appending to a full text must leave it as it was, still terminated at 999 characters.
    dpl::appendFormat(text, "b");
    EXPECT_EQ(std::string(text), std::string(999, 'a'));
}

}  // namespace
