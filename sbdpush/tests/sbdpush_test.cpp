// SPDX-License-Identifier: Apache-2.0
// Push-protocol framing as tables of byte strings.
#include "sbdpush.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// "01 02 ff" → bytes; spaces are ignored.
bytes hex(const std::string &text) {
    // Digits are gathered first and paired afterwards, so spacing is free: "01 0025" and "010025"
    // give the same bytes. A last digit without a partner is dropped silently, and a pair that
    // does not start with a hex digit makes std::stoi throw.
    bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// IMEI 300234010753370 in ASCII.
const std::string imei_hex = "33 30 30 32 33 34 30 31 30 37 35 33 33 37 30";
// MO header: CDR 0x01020304, IMEI, status 0, MOMSN 5, MTMSN 7, time 0x5f5e1000.
const std::string mo_header = "01 00 1c 01020304 " + imei_hex + " 00 0005 0007 5f5e1000";

// One record is decoded into three times on purpose, so that fields left over from an earlier
// message would show up in the later checks.
TEST(SbdpushMo, ValidPushesDecode) {
    sbdpush_mo mo;
    // The overall length 0x25 is 37: the header element takes 3 + 28 = 31 bytes and the payload
    // element 3 + 3 = 6. The 3 prefix bytes are not counted.
    const bytes plain = hex("01 0025 " + mo_header + " 02 0003 616263");
    ASSERT_EQ(sbdpush_decode_mo(plain, mo), sbdpush_error::none);
    EXPECT_EQ(mo.cdr_reference, 0x01020304u);
    EXPECT_STREQ(mo.imei, "300234010753370");
    EXPECT_EQ(mo.momsn, 5);
    EXPECT_EQ(mo.mtmsn, 7);
    EXPECT_EQ(mo.session_time, 0x5f5e1000u);
    ASSERT_TRUE(mo.has_payload);
    EXPECT_EQ(std::string(mo.payload.begin(), mo.payload.end()), "abc");
    EXPECT_FALSE(mo.has_location);

    // Payload first, an unknown element skipped, a location south-west.
    const bytes located = hex("01 0036 02 0001 7a 7f 0002 ffff " + mo_header +
                              " 03 000b 03 2d 7530 0a 3a98 00000004");
    // Length 0x36 is 54: payload element 4, unknown element 5, header 31, location 14. The header
    // comes third, so the decoder may not rely on element order.
    ASSERT_EQ(sbdpush_decode_mo(located, mo),
              sbdpush_error::none);
    EXPECT_EQ(std::string(mo.payload.begin(), mo.payload.end()), "z");
    ASSERT_TRUE(mo.has_location);
    // The location data starts with 03, which makes both coordinates negative. Then 2d is 45
    // degrees and 7530 is 30000 thousandths of a minute, so 45 + 30/60 = 45.5.
    EXPECT_DOUBLE_EQ(mo.location.latitude, -45.5);   // 45° 30.000'
    EXPECT_DOUBLE_EQ(mo.location.longitude, -10.25); // 10° 15.000'
    EXPECT_EQ(mo.location.cep_km, 4u);

    // A session without a message: header only.
    ASSERT_EQ(sbdpush_decode_mo(hex("01 001f " + mo_header), mo), sbdpush_error::none);
    // The previous decode left a payload in this record, so this holds only if the decoder clears
    // the flag itself.
    EXPECT_FALSE(mo.has_payload);
}

TEST(SbdpushMo, MalformedPushesAreNamed) {
    struct Case {
        std::string hex;
        sbdpush_error error;
    };
    // The last IMEI byte is 41, the letter A, in place of a digit. The element keeps its 28 bytes,
    // so no length check can fail first.
    const std::string bad_imei = "01 00 1c 01020304 33 30 30 32 33 34 30 31 30 37 35 33 33 37 41 00 0005 0007 5f5e1000";
    // Overall lengths are adjusted to each defect so that only the intended check fires. With 0x24
    // = 31 + 5 the message is complete, yet its payload element promises 3 bytes and has 2: an
    // overrun. The same bytes under 0x25 are merely truncated.
    const Case cases[] = {
        {"", sbdpush_error::truncated},
        {"01 00", sbdpush_error::truncated},
        {"01 0025 " + mo_header + " 02 0003 6162", sbdpush_error::truncated},
        {"01 0025 " + mo_header + " 02 0003 616263 00", sbdpush_error::trailing_bytes},
        {"02 0025 " + mo_header + " 02 0003 616263", sbdpush_error::bad_revision},
        {"01 0024 " + mo_header + " 02 0003 6162", sbdpush_error::element_overrun},
        {"01 0021 " + mo_header + " 02 00", sbdpush_error::element_overrun},
        {"01 001e 01 00 1b 01020304 " + imei_hex + " 00 0005 0007 5f5e10", sbdpush_error::bad_element_length},
        {"01 003e " + mo_header + " " + mo_header, sbdpush_error::second_element},
        {"01 0027 " + mo_header + " 02 0001 61 02 0001 62", sbdpush_error::second_element},
        {"01 0004 02 0001 61", sbdpush_error::missing_header},
        {"01 0000", sbdpush_error::missing_header},
        {"01 001f " + bad_imei, sbdpush_error::bad_imei},
        {"01 0022 " + mo_header + " 02 0000", sbdpush_error::empty_payload},
        {"01 0026 " + mo_header + " 03 0004 00000000", sbdpush_error::bad_element_length},
    };
    for (const auto &c : cases) {
        // A fresh record for each case keeps one failure from influencing the next.
        sbdpush_mo mo;
        EXPECT_EQ(sbdpush_decode_mo(hex(c.hex), mo), c.error) << c.hex;
    }
}

TEST(SbdpushMo, EncodedPushesDecodeToTheSameRecord) {
    // A zero byte inside the payload would cut it short if it were handled as a C string. The
    // vector must outlive the record, which holds just a view of it.
    const bytes payload = hex("00 ff 10");
    sbdpush_mo mo;
    mo.cdr_reference = 9;
    snprintf(mo.imei, sizeof mo.imei, "%s", "123456789012345");
    mo.momsn = 65535;
    mo.session_time = 1700000000;
    mo.has_payload = true;
    mo.payload = payload;
    mo.has_location = true;
    // Both values are exact in thousandths of a minute: 51° 30.000' and 0° 7.500'. The longitude
    // has zero whole degrees, so its sign cannot be carried by the degrees.
    mo.location = {51.5, -0.125, 2};
    uint8_t out[100];
    sbdpush_error error;
    size_t n = sbdpush_encode_mo(mo, out, error);
    ASSERT_GT(n, 0u);
    sbdpush_mo back;
    ASSERT_EQ(sbdpush_decode_mo(std::span<const uint8_t>(out, n), back), sbdpush_error::none);
    EXPECT_STREQ(back.imei, mo.imei);
    EXPECT_EQ(back.momsn, 65535);
    EXPECT_EQ(back.session_time, 1700000000u);
    // The decoded payload is a view into the output array, so it has to be compared before the
    // next encode writes there.
    EXPECT_EQ(bytes(back.payload.begin(), back.payload.end()), payload);
    EXPECT_DOUBLE_EQ(back.location.latitude, 51.5);
    EXPECT_DOUBLE_EQ(back.location.longitude, -0.125);

    // The whole message takes 3 + 31 + 6 + 14 = 54 bytes. Forty hold the prefix, header and
    // payload exactly, but not the location.
    EXPECT_EQ(sbdpush_encode_mo(mo, std::span<uint8_t>(out, 40), error), 0u);
    EXPECT_EQ(error, sbdpush_error::no_room);
}

TEST(SbdpushMo, ConfirmationAnswer) {
    uint8_t out[8];
    sbdpush_error error;
    size_t n = sbdpush_encode_mo_confirmation(1, out, error);
    EXPECT_EQ(bytes(out, out + n), hex("01 0004 05 0001 01"));
    uint8_t value = 0;
    EXPECT_EQ(sbdpush_decode_mo_confirmation(hex("01 0004 05 0001 01"), value), sbdpush_error::none);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(sbdpush_decode_mo_confirmation(hex("01 0005 05 0002 0101"), value),
              sbdpush_error::bad_element_length);
    // An answer without its confirmation element reports the same error as a push without a
    // header.
    EXPECT_EQ(sbdpush_decode_mo_confirmation(hex("01 0000"), value), sbdpush_error::missing_header);
}

// Length 0x15 is 21: client id 4, IMEI 15, flags 2. With its 3 leading bytes the element takes 24.
const std::string mt_header = "41 0015 0000002a " + imei_hex + " 0002";

TEST(SbdpushMt, MessageEncodesToTheDocumentedBytes) {
    const bytes payload = hex("68 69");
    sbdpush_mt mt;
    mt.client_id = 42;
    snprintf(mt.imei, sizeof mt.imei, "%s", "300234010753370");
    mt.flags = sbdpush_flag_ring_alert;
    mt.payload = payload;
    uint8_t out[64];
    sbdpush_error error;
    size_t n = sbdpush_encode_mt(mt, out, error);
    // Overall length 0x1d is 29: the 24-byte header element plus 3 + 2 for the payload.
    EXPECT_EQ(bytes(out, out + n), hex("01 001d " + mt_header + " 42 0002 6869"));

    sbdpush_mt back;
    ASSERT_EQ(sbdpush_decode_mt(std::span<const uint8_t>(out, n), back), sbdpush_error::none);
    EXPECT_EQ(back.client_id, 42u);
    EXPECT_EQ(back.flags, sbdpush_flag_ring_alert);
    EXPECT_EQ(bytes(back.payload.begin(), back.payload.end()), payload);
}

TEST(SbdpushMt, InvalidMessagesAreNotEncodedOrDecoded) {
    bytes big(sbdpush_mt_payload_max + 1, 0x55);
    bytes one(1, 0x55);
    // Large enough for even the oversize message, so that no_room cannot hide the error under
    // test.
    uint8_t out[4096];
    sbdpush_error error;
    struct Case {
        const char *imei;
        const bytes *payload;
        sbdpush_error error;
    };
    const bytes empty;
    const Case cases[] = {
        {"30023401075337", &one, sbdpush_error::bad_imei},
        {"30023401075337x", &one, sbdpush_error::bad_imei},
        {"300234010753370", &empty, sbdpush_error::empty_payload},
        {"300234010753370", &big, sbdpush_error::payload_too_long},
    };
    for (const auto &c : cases) {
        sbdpush_mt mt;
        snprintf(mt.imei, sizeof mt.imei, "%s", c.imei);
        mt.payload = *c.payload;
        EXPECT_EQ(sbdpush_encode_mt(mt, out, error), 0u) << c.imei;
        EXPECT_EQ(error, c.error) << c.imei;
    }
    sbdpush_mt mt;
    // Header only: the gateway's own refusal ("payload missing") answers it.
    EXPECT_EQ(sbdpush_decode_mt(hex("01 0018 " + mt_header), mt), sbdpush_error::none);
    EXPECT_TRUE(mt.payload.empty());
    // Length 0x30 is 48, two complete header elements of 24 bytes, so the repetition is the sole
    // defect.
    EXPECT_EQ(sbdpush_decode_mt(hex("01 0030 " + mt_header + " " + mt_header), mt), sbdpush_error::second_element);
    EXPECT_EQ(sbdpush_decode_mt(hex("01 0007 42 0004 00000000"), mt), sbdpush_error::missing_header);
}

TEST(SbdpushMt, ConfirmationStatusClasses) {
    sbdpush_mt_confirmation c;
    // The element holds 0x19 = 25 bytes: client id 4, IMEI 15, auto id 4, status 2. The status is
    // signed, so fffb reads as -5.
    ASSERT_EQ(sbdpush_decode_mt_confirmation(hex("01 001c 44 0019 0000002a " + imei_hex + " 00000007 fffb"), c),
              sbdpush_error::none);
    EXPECT_EQ(c.client_id, 42u);
    EXPECT_EQ(c.auto_id, 7u);
    EXPECT_EQ(c.status, -5);
    EXPECT_EQ(sbdpush_decode_mt_confirmation(hex("01 001b 44 0018 0000002a " + imei_hex + " 00000007 ff"), c),
              sbdpush_error::bad_element_length);

    struct Case {
        int16_t status;
        sbdpush_mt_outcome outcome;
    };
    // The pairs sit on the edges: 50 is the last queue place and 51 already means retry. Negative
    // values do not share one outcome, since -3 is final while -5 may pass later.
    const Case cases[] = {
        {0, sbdpush_mt_outcome::accepted},  {50, sbdpush_mt_outcome::accepted},
        {51, sbdpush_mt_outcome::retry},    {-1, sbdpush_mt_outcome::rejected},
        {-3, sbdpush_mt_outcome::rejected}, {-5, sbdpush_mt_outcome::retry},
        {-6, sbdpush_mt_outcome::retry},    {-99, sbdpush_mt_outcome::retry},
    };
    for (const auto &k : cases)
        EXPECT_EQ(sbdpush_mt_status_outcome(k.status), k.outcome) << k.status;
}

TEST(SbdpushFraming, MessageSizeComesFromThePrefix) {
    EXPECT_EQ(sbdpush_message_size(hex("01 00")), 0u);
    EXPECT_EQ(sbdpush_message_size(hex("01 0000")), 3u);
    // The size comes from the prefix alone, before the body has arrived: 3 + 65535 = 65538.
    EXPECT_EQ(sbdpush_message_size(hex("01 ffff")), sbdpush_max_message);
}

}  // namespace
