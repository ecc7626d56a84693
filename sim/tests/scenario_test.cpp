// SPDX-License-Identifier: Apache-2.0
// Scenario files of the handset-link simulator: each line's bytes, the
// errors a bad line gives, and step selection.
#include "primitive_table.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Checks the scenario parser from text to actions, and the primitive table next to it. Here one
// line is parsed and its single action returned as hex for comparison with a table; any other
// number of actions comes back as a text like "(0 actions)", so the comparison fails readably and
// no missing element is touched. A second table holds the exact error messages, and the remaining
// tests cover text offsets, step selection and the scenario files themselves.
std::string bytes_of(const std::string &line) {
    Scenario scenario;
    std::string error;
    EXPECT_TRUE(parse_scenario(line, scenario, error)) << line << ": " << error;
    if (scenario.actions.size() != 1)
        return "(" + std::to_string(scenario.actions.size()) + " actions)";
    return hex_text(scenario.actions[0].bytes);
}

// In the primitive rows the length follows the address byte, low byte first, and is the size from
// the address byte on, less 4. INIT has 9 such bytes, giving 05 00, and a trailing ack (06) is not
// counted. An explicit len=200 changes only the length field to c8 00 and adds no bytes.
struct LineCase {
    const char *line;
    const char *bytes;
};

// Offsets count from the primitive's address byte; the datagram adds the
// type byte in front.
const LineCase line_cases[] = {
    {"dpl f1 06", "f1 06"},
    {"dpl rx INIT ack", "f1 81 05 00 a7 12 00 00 00 00 06"},
    {"dpl tx INIT addr=0x01", "f2 01 05 00 a7 12 00 00 00 00"},
    {"dpl rx IP_CALL_STATUS_IND state=4 type=1", "f1 81 09 00 a8 27 00 00 00 00 00 04 00 01"},
    {"dpl rx IP_SIGNAL_LEVEL_CNF level=3", "f1 81 08 00 a8 2d 00 00 01 00 05 00 03"},
    {"dpl rx IP_CALL_START_CNF result=0x0136", "f1 81 05 00 a8 2e 00 00 36 01"},
    {"dpl rx IP_CALL_START_CNF result=-5", "f1 81 05 00 a8 2e 00 00 fb ff"},
    {"dpl rx SEEM_ACTIVATE_CNF status=3 nack", "f1 81 05 00 14 02 00 00 03 00 15"},
    {"dpl rx CALLER_ID number=\"+1555\"", "f1 81 0b 00 a8 48 00 00 00 00 2b 31 35 35 35 00"},
    {"dpl tx IP_CALL_START_REQ number=\"12\"", "f2 81 0a 00 a8 05 00 00 00 00 91 00 31 32 00"},
    {"dpl tx IP_CHANGE_PIN_REQ kind=2 pins=\"12,345\"", "f2 81 0d 00 a7 02 00 00 00 00 02 02 31 32 03 33 34 35"},
    {"dpl tx IP_GEN_PIN_SET_REQ pins=\",9\"", "f2 81 08 00 a8 3a 00 00 00 00 00 01 39"},
    {"dpl rx IP_SS_STATUS_IND status=0 op=12 code=0x21 text=\"OK\\r\\n\"",
     "f1 81 0c 00 a7 0c 00 00 00 0c 21 00 4f 4b 0d 0a 00"},
    {"dpl rx RTI class=10 device=0x20 services=0x41 access=0x0a",
     "f1 81 11 00 a7 13 00 00 00 0a 00 00 00 00 00 00 00 20 00 00 0a 41"},
    {"dpl rx PRIMITIVE group=0x15 id=2 byte9=7", "f1 81 06 00 15 02 00 00 00 00 07"},
    {"dpl rx INIT len=200", "f1 81 c8 00 a7 12 00 00 00 00"},
    {"dpl f3 4142 \"a b\"   # comment", "f3 41 42 61 20 62"},
    {"dpl", ""},
    {"status slot=3 link=1 signal=4 call=4 text1=\"abc\" len=9", "03 01 04 04 61 62 63 00 00"},
    {"status 08 ff", "08 ff"},
};

TEST(Scenario, EachLineGivesItsBytes) {
    for (const auto &c : line_cases)
        EXPECT_EQ(bytes_of(c.line), c.bytes) << c.line;
}

// Uses the longest text1 allowed: 13 characters fill offsets 4 to 16, the terminator sits at 17
// and text2 starts at 18.
TEST(Scenario, StatusDatagramTextsSitAtTheirOffsets) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(parse_scenario("status slot=1 text1=\"THIRTEEN CHAR\" text2=\"x\"", scenario, error)) << error;
    const auto &b = scenario.actions[0].bytes;
    // Must stop the test on a mismatch, since the lines below index into the block.
    ASSERT_EQ(b.size(), 50u);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 17), "THIRTEEN CHAR");
    EXPECT_EQ(b[17], 0);
    EXPECT_EQ(b[18], 'x');
}

struct ErrorCase {
    const char *text;
    const char *error;
};

const ErrorCase error_cases[] = {
    {"dpl rx INIT\nbogus 1", "line 2: unknown keyword 'bogus'"},
    {"dpl f", "line 1: unknown item 'f'"},
    {"dpl INIT colour=1", "line 1: INIT has no parameter 'colour'"},
    {"dpl state=1", "line 1: 'state=1' does not follow a primitive name"},
    {"dpl IP_CALL_STATUS_IND state=256", "line 1: state wants a number from 0 to 255"},
    {"dpl CALLER_ID number=\"abc", "line 1: unterminated quote"},
    {"wait soon", "line 1: wait wants milliseconds from 0 to 600000"},
    {"status text1=\"FOURTEEN CHARS\"", "line 1: text1 holds at most 13 characters"},
    {"status slot=1 ff", "line 1: 'ff': status fields are NAME=VALUE"},
    {"step", "line 1: step wants one name"},
    {"to nowhere", "line 1: to wants one IPv4 address"},
};

TEST(Scenario, BadLinesAreReportedWithTheirNumber) {
    for (const auto &c : error_cases) {
        // Fresh objects for each case, so a message left by the previous one cannot satisfy the
        // comparison.
        Scenario scenario;
        std::string error;
        EXPECT_FALSE(parse_scenario(c.text, scenario, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(Scenario, StepsSelectTheirOwnLines) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(parse_scenario("note before\nstep a\nwait 5\nstep b\ndpl f1 06\nnote end\n", scenario, error));
    // An empty name selects everything, including the note that stands before the first step.
    EXPECT_EQ(select_step(scenario, "").size(), 6u);
    auto b = select_step(scenario, "b");
    // A step starts with its own step line and here runs to the end of the text: step, dpl and
    // note.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].kind, ActionKind::step);
    EXPECT_EQ(b[1].kind, ActionKind::dpl);
    EXPECT_EQ(b[2].text, "end");
    EXPECT_TRUE(select_step(scenario, "c").empty());
}

TEST(Scenario, EveryPrimitiveHasAUniqueNameAndCoversItsFields) {
    for (const auto &entry : primitive_table()) {
        // Compares addresses, not names: if two entries shared a name, the lookup could return
        // only one of them and the other would fail here.
        EXPECT_EQ(find_primitive(entry.name), &entry) << entry.name;
        // Nine bytes is the size of a primitive without parameters, counted from the address byte,
        // as in the INIT row above.
        EXPECT_GE(entry.min_size, 9) << entry.name;
        // Offsets count from 0, so a field starting at min_size would already lie outside the
        // primitive.
        for (const auto &field : entry.fields)
            EXPECT_LT(field.offset, entry.min_size) << entry.name << " " << field.name;
    }
}

TEST(Scenario, ShippedScenariosParse) {
    for (const char *name : {"registration", "call", "signal", "sim-pin", "supplementary", "malformed"}) {
        std::ifstream in(std::string(SIM_SCENARIO_DIR "/") + name + ".scn");
        // A file that cannot be opened stops the whole test, while a parse error below still lets
        // the other files be checked.
        ASSERT_TRUE(in) << name;
        std::stringstream text;
        text << in.rdbuf();
        Scenario scenario;
        std::string error;
        EXPECT_TRUE(parse_scenario(text.str(), scenario, error)) << name << ": " << error;
        EXPECT_FALSE(scenario.actions.empty()) << name;
    }
}

}  // namespace
