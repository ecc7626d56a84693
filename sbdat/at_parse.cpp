// SPDX-License-Identifier: Apache-2.0
// Information lines and session results of the SBD command set.
#include "sbdat.h"

#include <cstring>

namespace {

// Turns one complete text line into numbers, an IMEI or a status digit, and maps an MO status
// number to a class with a text. at_numbers and at_parse_imei move an index along the line and
// accept it only if the index ends exactly at the line's end, so trailing text fails the whole
// line. at_parse_sbdix builds on at_numbers. Nothing is kept between calls.
constexpr long number_max = 99999999;

void skip_spaces(std::span<const uint8_t> line, size_t &at) {
    while (at < line.size() && line[at] == ' ')
        at++;
}

// Without a digit at `at` this stores 0 and returns false; past the limit it returns false and
// leaves `out` alone. Leading zeros are accepted.
bool take_number(std::span<const uint8_t> line, size_t &at, long &out) {
    size_t start = at;
    long value = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        value = value * 10 + (line[at] - '0');
        // Checked after each digit, so value never exceeds 999999999 and cannot overflow even a
        // 32-bit long.
        if (value > number_max)
            return false;
        at++;
    }
    out = value;
    return at > start;
}

}  // namespace

// Numbers are written to `out` as they are read, so after a false return its first entries may
// already be changed.
bool at_numbers(std::span<const uint8_t> line, const char *prefix, long *out, size_t count) {
    size_t at = strlen(prefix);
    if (line.size() < at || memcmp(line.data(), prefix, at) != 0)
        return false;
    for (size_t i = 0; i < count; i++) {
        skip_spaces(line, at);
        // A comma is required before every number but the first: in "0 ,12" the space is skipped,
        // the comma taken, then 12 read.
        if (i > 0) {
            if (at >= line.size() || line[at] != ',')
                return false;
            at++;
            skip_spaces(line, at);
        }
        if (!take_number(line, at, out[i]))
            return false;
    }
    skip_spaces(line, at);
    return at == line.size();
}

bool at_parse_sbdix(std::span<const uint8_t> line, at_sbdix &out) {
    long n[6];
    if (!at_numbers(line, "+SBDIX:", n, 6))
        return false;
    // Filled by position, so n must follow the member order of at_sbdix. On failure `out` stays
    // untouched.
    out = at_sbdix{n[0], n[1], n[2], n[3], n[4], n[5]};
    return true;
}

bool at_parse_imei(std::span<const uint8_t> line, char (&out)[16]) {
    size_t at = 0;
    const char prefix[] = "+CGSN:";
    if (line.size() >= sizeof prefix - 1 && memcmp(line.data(), prefix, sizeof prefix - 1) == 0)
        at = sizeof prefix - 1;
    skip_spaces(line, at);
    size_t digits = 0;
    // Counts past 15 on purpose, so that a 16-digit line is refused rather than cut to 15.
    while (at + digits < line.size() && line[at + digits] >= '0' && line[at + digits] <= '9')
        digits++;
    size_t end = at + digits;
    skip_spaces(line, end);
    if (digits != 15 || end != line.size())
        return false;
    memcpy(out, line.data() + at, 15);
    out[15] = '\0';
    return true;
}

int at_status_digit(std::span<const uint8_t> line) {
    if (line.size() != 1 || line[0] < '0' || line[0] > '9')
        return -1;
    return line[0] - '0';
}

namespace {

// Both ends belong to the range.
struct mo_status_range {
    long first, last;
    at_mo_class cls;
    const char *text;
};

// The MO status codes of +SBDIX, scanned in order; a code in no row is a
// failure.
constexpr mo_status_range mo_statuses[] = {
    {0, 0, at_mo_class::sent, "sent"},
    {1, 1, at_mo_class::sent, "sent, MT message too big"},
    {2, 2, at_mo_class::sent, "sent, location update not accepted"},
    {3, 4, at_mo_class::sent, "sent"},
    {5, 8, at_mo_class::failed, "failed"},
    {10, 10, at_mo_class::failed, "gateway time-out"},
    {11, 11, at_mo_class::failed, "gateway MO queue full"},
    {12, 12, at_mo_class::failed, "too many segments"},
    {13, 13, at_mo_class::failed, "session did not complete"},
    {14, 14, at_mo_class::failed, "bad segment size"},
    {15, 15, at_mo_class::failed, "access denied"},
    {16, 16, at_mo_class::failed, "transceiver locked"},
    {17, 17, at_mo_class::failed, "gateway did not answer"},
    {18, 18, at_mo_class::failed, "radio connection lost"},
    {19, 19, at_mo_class::failed, "link failure"},
    {32, 32, at_mo_class::no_service, "no network service"},
    {33, 33, at_mo_class::failed, "antenna fault"},
    {34, 34, at_mo_class::failed, "radio disabled"},
    {35, 35, at_mo_class::failed, "transceiver busy"},
    {36, 36, at_mo_class::try_later, "try again later"},
    {37, 37, at_mo_class::try_later, "SBD service temporarily disabled"},
    {38, 38, at_mo_class::traffic_held, "traffic management period"},
    {64, 64, at_mo_class::failed, "band violation"},
    {65, 65, at_mo_class::failed, "PLL lock failure"},
};

}  // namespace

// Codes in the gaps, such as 9 or 20, end up as failed with "unknown status". The text is a string
// literal and stays valid for the whole run.
at_mo_outcome at_mo_status(long status) {
    for (const auto &row : mo_statuses)
        if (status >= row.first && status <= row.last)
            return at_mo_outcome{row.cls, row.text};
    return at_mo_outcome{at_mo_class::failed, "unknown status"};
}
