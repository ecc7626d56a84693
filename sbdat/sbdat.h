// SPDX-License-Identifier: Apache-2.0
// The short-burst-data AT command set as a transceiver speaks it on its
// serial line: bytes in, records out. Knows nothing of files or descriptors.
//
// Lines end in CR, LF or both; echo of our own command lines, verbose ("OK")
// and numeric ("0") results, and unsolicited lines (SBDRING, +CIEV:) are told
// apart wherever they come, also between the lines of a reply. A +SBDRB
// reply is binary (length, message, checksum) and read by its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Longest text line kept; longer ones are reported as garbage.
inline constexpr size_t at_line_max = 256;
// Largest MT message any transceiver model delivers; a longer +SBDRB length
// is a corrupt line.
inline constexpr size_t at_mt_max = 1960;
// Largest MO message any model takes (+SBDWB).
inline constexpr size_t at_mo_max = 1960;

enum class at_kind : uint8_t {
    ok,         // "OK" or numeric "0"
    error,      // "ERROR" or numeric "4"
    ready,      // "READY": +SBDWB waits for the message
    ring,       // "SBDRING": an MT message waits at the gateway
    indicator,  // "+CIEV:<indicator>,<value>"
    echo,       // a command line repeated by the transceiver
    info,       // any other text line: information, status digits, banners
    garbage,    // bytes outside printable ASCII, a cut line or a bad binary length
    binary,     // a +SBDRB block
};

struct at_record {
    at_kind kind;
    std::span<const uint8_t> text;  // the line without its end, or the block's message
    long indicator = -1;            // indicator: its number and value
    long value = -1;
    bool checksum_ok = false;  // binary: the block's checksum matched its message
};

// The low 16 bits of the sum of the bytes: the checksum of +SBDWB and +SBDRB.
uint16_t at_checksum(std::span<const uint8_t> data);

class at_reader {
  public:
    // Takes bytes from the front of `in` up to the end of the next record and
    // returns true with the record in `out`, or takes all of `in` and returns
    // false. The record's text stays valid until the next call.
    bool next(std::span<const uint8_t> &in, at_record &out);

    // The reply of the +SBDRB just sent is binary: text lines (the echo, an
    // unsolicited line) may come first, then the block.
    void expect_binary();
    // Drops a partial line or block (after a time-out or a reopened line).
    void reset();

  private:
    enum class mode : uint8_t { lines, binary_wait, binary };
    bool end_line(at_record &out);
    bool take_block_byte(uint8_t byte, at_record &out);

    mode mode_ = mode::lines;
    uint8_t line_[at_line_max];
    size_t line_len_ = 0;
    bool line_cut_ = false;
    bool line_bad_ = false;
    uint8_t block_[2 + at_mt_max + 2];
    size_t block_len_ = 0;
    size_t block_need_ = 0;
};

// ---- information lines --------------------------------------------------

// The line as text, for records (not terminated: use "%.*s").
inline int at_len(std::span<const uint8_t> line) { return static_cast<int>(line.size()); }
inline const char *at_chars(std::span<const uint8_t> line) { return reinterpret_cast<const char *>(line.data()); }
// A terminated text as a line.
inline std::span<const uint8_t> at_span(const char *text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text), std::char_traits<char>::length(text));
}

// Reads `count` comma-separated decimal numbers after `prefix` (such as
// "+SBDIX:"), with any spaces around them; false unless the line holds
// exactly that. Each number is at most 99999999.
bool at_numbers(std::span<const uint8_t> line, const char *prefix, long *out, size_t count);

struct at_sbdix {
    long mo_status, momsn, mt_status, mtmsn, mt_length, mt_queued;
};
bool at_parse_sbdix(std::span<const uint8_t> line, at_sbdix &out);

// The 15-digit IMEI, bare or after "+CGSN:"; `out` gets it terminated.
bool at_parse_imei(std::span<const uint8_t> line, char (&out)[16]);

// A status line of a single digit (+SBDD, +SBDWB); -1 otherwise.
int at_status_digit(std::span<const uint8_t> line);

// ---- session results ----------------------------------------------------

enum class at_mo_class : uint8_t {
    sent,          // 0-4: the MO message reached the gateway
    failed,        // retry after a back-off
    no_service,    // wait until the service indicator comes back
    try_later,     // the gateway asks for a pause of minutes
    traffic_held,  // traffic management: +SBDLOE tells how long
};

struct at_mo_outcome {
    at_mo_class cls;
    const char *text;
};
at_mo_outcome at_mo_status(long status);
