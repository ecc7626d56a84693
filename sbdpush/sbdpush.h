// SPDX-License-Identifier: Apache-2.0
// The gateway's push protocol: one message per TCP connection. A message is a
// revision byte (1), a big-endian 16-bit length of what follows, then
// information elements (IEI byte, big-endian 16-bit length, data). MO pushes
// come from the gateway, MT messages go to it and it answers each with a
// confirmation. Bytes in, records out: nothing here knows sockets or files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint8_t sbdpush_revision = 1;
inline constexpr size_t sbdpush_prefix_size = 3;  // revision and overall length
// The largest message the length field can describe.
inline constexpr size_t sbdpush_max_message = sbdpush_prefix_size + 0xffff;
inline constexpr size_t sbdpush_imei_size = 15;
inline constexpr size_t sbdpush_mt_payload_max = 1890;

// Information element identifiers.
enum : uint8_t {
    sbdpush_iei_mo_header = 0x01,
    sbdpush_iei_mo_payload = 0x02,
    sbdpush_iei_mo_location = 0x03,
    sbdpush_iei_mo_confirmation = 0x05,
    sbdpush_iei_mt_header = 0x41,
    sbdpush_iei_mt_payload = 0x42,
    sbdpush_iei_mt_confirmation = 0x44,
};

// MT disposition flags.
enum : uint16_t {
    sbdpush_flag_flush_queue = 1,
    sbdpush_flag_ring_alert = 2,
};

enum class sbdpush_error {
    none,
    truncated,          // fewer bytes than the lengths promise
    trailing_bytes,     // more bytes than the overall length
    bad_revision,
    element_overrun,    // an element's length passes the message's end
    bad_element_length, // a known element whose length is not its own
    second_element,     // a header, payload, location or confirmation twice
    missing_header,
    bad_imei,           // not 15 ASCII digits
    empty_payload,
    payload_too_long,   // MT payload over 1890 bytes
    no_room,            // the encoder's output area is too small
};

// A fixed text for each error, for records.
const char *sbdpush_error_text(sbdpush_error error);

// Bytes a complete message needs, judged from its first bytes: 0 while fewer
// than the 3 prefix bytes are there.
size_t sbdpush_message_size(std::span<const uint8_t> bytes);

// Location of the box as the gateway estimates it: degrees, negative south
// and west, and the radius of the estimate in kilometres.
struct sbdpush_location {
    double latitude;
    double longitude;
    uint32_t cep_km;
};

struct sbdpush_mo {
    uint32_t cdr_reference = 0;
    char imei[sbdpush_imei_size + 1] = "";
    uint8_t session_status = 0;
    uint16_t momsn = 0;
    uint16_t mtmsn = 0;
    uint32_t session_time = 0;  // Unix seconds
    bool has_payload = false;
    std::span<const uint8_t> payload;  // inside the decoded bytes
    bool has_location = false;
    sbdpush_location location{};
    bool has_confirmation = false;
    uint8_t confirmation = 0;
};

struct sbdpush_mt {
    uint32_t client_id = 0;
    char imei[sbdpush_imei_size + 1] = "";
    uint16_t flags = 0;
    std::span<const uint8_t> payload;
};

struct sbdpush_mt_confirmation {
    uint32_t client_id = 0;
    char imei[sbdpush_imei_size + 1] = "";
    uint32_t auto_id = 0;
    int16_t status = 0;  // 0..50: place in the queue; negative: refused
};

// True for exactly 15 ASCII digits and a terminating NUL.
bool sbdpush_valid_imei(const char *imei);

// Decoders take exactly one message. Unknown elements are skipped by their
// length. Views in the records point into `bytes`.
sbdpush_error sbdpush_decode_mo(std::span<const uint8_t> bytes, sbdpush_mo &mo);
sbdpush_error sbdpush_decode_mt(std::span<const uint8_t> bytes, sbdpush_mt &mt);
sbdpush_error sbdpush_decode_mt_confirmation(std::span<const uint8_t> bytes, sbdpush_mt_confirmation &c);
// The server's answer to an MO push: only its confirmation element counts.
sbdpush_error sbdpush_decode_mo_confirmation(std::span<const uint8_t> bytes, uint8_t &value);

// Encoders write one message into `out` and return its size, or 0 with
// `error` set when a field is invalid or `out` is too small.
size_t sbdpush_encode_mo(const sbdpush_mo &mo, std::span<uint8_t> out, sbdpush_error &error);
size_t sbdpush_encode_mt(const sbdpush_mt &mt, std::span<uint8_t> out, sbdpush_error &error);
size_t sbdpush_encode_mt_confirmation(const sbdpush_mt_confirmation &c, std::span<uint8_t> out,
                                      sbdpush_error &error);
size_t sbdpush_encode_mo_confirmation(uint8_t value, std::span<uint8_t> out, sbdpush_error &error);

// What an MT confirmation's status means for the message.
enum class sbdpush_mt_outcome {
    accepted,   // queued for the box
    retry,      // may pass later (queue full, resources): send again after a pause
    rejected,   // refused for good (bad IMEI, oversize payload, ...)
};
sbdpush_mt_outcome sbdpush_mt_status_outcome(int16_t status);
// A fixed text for a status, for records.
const char *sbdpush_mt_status_text(int16_t status);
