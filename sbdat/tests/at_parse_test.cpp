// SPDX-License-Identifier: Apache-2.0
// Information lines with the spacing variants of different models, and the
// session result classes.
#include "sbdat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the line parsers, the MO status classes and the checksum by calling each with fixed input
// and comparing the result. No reader is involved: at_span turns literals into lines without a
// line end, as the parsers expect them. Accepted and refused lines are both covered, since a
// parser that takes too much would pass off a damaged line as a result.
std::span<const uint8_t> span_of(const char *text) { return at_span(text); }

TEST(AtParse, SbdixWithEverySpacing) {
    // The same six values each time, so one set of expectations serves all spacings.
    const char *good[] = {
        "+SBDIX: 0, 12, 1, 7, 5, 2",
        "+SBDIX:0,12,1,7,5,2",
        "+SBDIX:  0 ,12 , 1,7,5,2  ",
    };
    for (const char *line : good) {
        at_sbdix r{};
        ASSERT_TRUE(at_parse_sbdix(span_of(line), r)) << line;
        EXPECT_EQ(r.mo_status, 0) << line;
        EXPECT_EQ(r.momsn, 12) << line;
        EXPECT_EQ(r.mt_status, 1) << line;
        EXPECT_EQ(r.mtmsn, 7) << line;
        EXPECT_EQ(r.mt_length, 5) << line;
        EXPECT_EQ(r.mt_queued, 2) << line;
    }
    // Also refused: a sign, an empty field, nine digits (123456789 is above 99999999), another
    // prefix, and a line shorter than the prefix.
    const char *bad[] = {
        "+SBDIX: 0, 12, 1, 7, 5",        // a field short
        "+SBDIX: 0, 12, 1, 7, 5, 2, 9",  // a field over
        "+SBDIX: 0, 12, 1, 7, x, 2",     "+SBDIX: -1, 12, 1, 7, 5, 2",
        "+SBDIX: 0,, 1, 7, 5, 2",        "+SBDIX: 0, 123456789, 1, 7, 5, 2",
        "+SBDS: 0, 12, 1, 7, 5, 2",      "",
    };
    for (const char *line : bad) {
        at_sbdix r{};
        EXPECT_FALSE(at_parse_sbdix(span_of(line), r)) << line;
    }
}

TEST(AtParse, OtherInformationLines) {
    // Shared by the calls below; each overwrites it from n[0], so values must be checked before
    // the next call.
    long n[4];
    ASSERT_TRUE(at_numbers(span_of("+CSQ:5"), "+CSQ:", n, 1));
    EXPECT_EQ(n[0], 5);
    ASSERT_TRUE(at_numbers(span_of("+SBDS: 1, 44, 1, 9"), "+SBDS:", n, 4));
    EXPECT_EQ(n[1], 44);
    EXPECT_EQ(n[2], 1);
    ASSERT_TRUE(at_numbers(span_of("+SBDLOE:1,120"), "+SBDLOE:", n, 2));
    EXPECT_EQ(n[1], 120);

    char imei[16];
    ASSERT_TRUE(at_parse_imei(span_of("300234010753370"), imei));
    EXPECT_STREQ(imei, "300234010753370");
    ASSERT_TRUE(at_parse_imei(span_of("+CGSN: 300234010753371"), imei));
    EXPECT_STREQ(imei, "300234010753371");
    // One digit short, then one digit over: only exactly 15 pass.
    EXPECT_FALSE(at_parse_imei(span_of("30023401075337"), imei));
    EXPECT_FALSE(at_parse_imei(span_of("3002340107533700"), imei));
    EXPECT_FALSE(at_parse_imei(span_of("OK"), imei));

    EXPECT_EQ(at_status_digit(span_of("2")), 2);
    EXPECT_EQ(at_status_digit(span_of("12")), -1);
    EXPECT_EQ(at_status_digit(span_of("OK")), -1);
}

TEST(AtParse, MoStatusClasses) {
    struct Row {
        long status;
        at_mo_class cls;
    };
    // Picks values at range edges and inside them; 9 falls between the rows 5-8 and 10, and 99
    // lies beyond the last row, so both take the fallback.
    const Row rows[] = {
        {0, at_mo_class::sent},          {2, at_mo_class::sent},         {4, at_mo_class::sent},
        {5, at_mo_class::failed},        {13, at_mo_class::failed},      {18, at_mo_class::failed},
        {32, at_mo_class::no_service},   {35, at_mo_class::failed},      {36, at_mo_class::try_later},
        {38, at_mo_class::traffic_held}, {65, at_mo_class::failed},      {9, at_mo_class::failed},
        {99, at_mo_class::failed},
    };
    for (const auto &row : rows)
        EXPECT_EQ(at_mo_status(row.status).cls, row.cls) << row.status;
}

TEST(AtParse, Checksum) {
    // 300 * 255 = 76500, and 76500 - 65536 = 10964 = 0x2ad4.
    std::vector<uint8_t> bytes(300, 0xff);  // sums to 0x12ad4: only the low 16 bits count
    EXPECT_EQ(at_checksum(bytes), 0x2ad4);
}

}  // namespace
