// SPDX-License-Identifier: Apache-2.0
// Push-protocol framing: element walk, field layouts and the MT status table.
#include "sbdpush.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t element_head = 3;  // IEI and length
// The sizes are sums of the field widths used below. MO header: 4 reference + 15 IMEI + 1 status +
// 2 MOMSN + 2 MTMSN + 4 time = 28. Location: 1 orientation + 3 latitude + 3 longitude + 4 CEP =
// 11. MT header: 4 + 15 + 2 = 21. MT confirmation: 4 + 15 + 4 + 2 = 25.
constexpr size_t mo_header_size = 28;
constexpr size_t mo_location_size = 11;
constexpr size_t mt_header_size = 21;
constexpr size_t mt_confirmation_size = 25;

// Numbers on the wire are big-endian: bytes 01 02 read as 258. None of these four helpers checks
// bounds; the callers have already settled the length.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t *p) {
    // Each byte is widened before the shift: a plain uint8_t would become a signed int, and a top
    // byte of 0x80 or more shifted by 24 would not fit in it.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

// Copies a 15-byte IMEI field and checks it.
bool take_imei(const uint8_t *p, char (&imei)[sbdpush_imei_size + 1]) {
    // The field has no terminator on the wire, so one is added before the check. The buffer is
    // filled even when the result is false.
    memcpy(imei, p, sbdpush_imei_size);
    imei[sbdpush_imei_size] = '\0';
    return sbdpush_valid_imei(imei);
}

struct element {
    uint8_t iei;
    std::span<const uint8_t> data;
};

// Takes the first element of its kind: a second one, or one whose length is
// not `size` (any_size: any length), is an error.
constexpr size_t any_size = SIZE_MAX;
// `seen` is set only when the element is accepted. It may be a has_ flag of the decoded message
// itself, so claiming an element also marks it as present for the caller.
sbdpush_error claim(bool &seen, const element &el, size_t size) {
    if (seen)
        return sbdpush_error::second_element;
    if (size != any_size && el.data.size() != size)
        return sbdpush_error::bad_element_length;
    seen = true;
    return sbdpush_error::none;
}

// A walk's result, or missing_header when it went well without the header.
sbdpush_error with_header(sbdpush_error e, bool header) {
    // An error from the walk wins over the missing header, as the walk may have stopped before it
    // got there.
    return e == sbdpush_error::none && !header ? sbdpush_error::missing_header : e;
}

// Checks the prefix and walks the elements, handing each to `take`, which
// returns its own error or none. Stops at the first error.
template <typename Take> sbdpush_error walk(std::span<const uint8_t> bytes, Take take) {
    // Size comes before revision, so a short message is reported as truncated whatever its first
    // byte. Past these checks `bytes` is exactly one message, and the loop below can use its end
    // as the end of the elements.
    size_t size = sbdpush_message_size(bytes);
    if (size == 0 || bytes.size() < size)
        return sbdpush_error::truncated;
    if (bytes[0] != sbdpush_revision)
        return sbdpush_error::bad_revision;
    if (bytes.size() > size)
        return sbdpush_error::trailing_bytes;
    auto rest = bytes.subspan(sbdpush_prefix_size);
    while (!rest.empty()) {
        if (rest.size() < element_head)
            return sbdpush_error::element_overrun;
        size_t len = get16(&rest[1]);
        // Written as a subtraction, which cannot wrap because the head was just found to fit. With
        // 10 bytes left and a length of 8, 7 < 8 ends the walk; a length of 7 uses up the message
        // exactly.
        if (rest.size() - element_head < len)
            return sbdpush_error::element_overrun;
        // The data is a view into the caller's bytes, not a copy. Payloads kept by the decoders
        // are therefore valid only as long as that buffer.
        sbdpush_error e = take(element{rest[0], rest.subspan(element_head, len)});
        if (e != sbdpush_error::none)
            return e;
        rest = rest.subspan(element_head + len);
    }
    return sbdpush_error::none;
}

// Writes the prefix and elements; each element is an IEI and its data.
struct writer {
    std::span<uint8_t> out;
    size_t at = sbdpush_prefix_size;
    bool room = true;

    // Reserves an element and returns where its data goes, or nullptr. A failure sticks: later
    // elements are refused too, even if they would fit, so encoders may skip the nullptr case and
    // let finish report it.
    uint8_t *element(uint8_t iei, size_t len) {
        // `at` starts past the prefix, so a buffer smaller than that must be caught before
        // out.size() - at, which would wrap to a huge number.
        if (!room || out.size() < at || out.size() - at < element_head + len || len > 0xffff) {
            room = false;
            return nullptr;
        }
        uint8_t *p = &out[at];
        p[0] = iei;
        put16(p + 1, static_cast<uint16_t>(len));
        at += element_head + len;
        return p + element_head;
    }
    size_t finish(sbdpush_error &error) {
        // Elements that fit their own 16-bit lengths can still add up to more than the overall
        // length field holds. At least one element must have been asked for before this call: its
        // room check is what shows that `out` can take the prefix.
        if (!room || at - sbdpush_prefix_size > 0xffff) {
            error = sbdpush_error::no_room;
            return 0;
        }
        out[0] = sbdpush_revision;
        put16(&out[1], static_cast<uint16_t>(at - sbdpush_prefix_size));
        error = sbdpush_error::none;
        return at;
    }
};

// Degrees from the degree byte and thousandths of a minute.
double degrees(uint8_t whole, uint16_t thousandths, bool negative) {
    // A degree is 60 minutes of 1000 thousandths, hence 60000: whole 10 with 15000 thousandths
    // gives 10.25.
    double v = whole + thousandths / 60000.0;
    return negative ? -v : v;
}

// Writes degrees as the degree byte and thousandths of a minute; values out
// of the field's range are held at its ends.
void put_degrees(uint8_t *p, double v) {
    // The sign is dropped here; the encoder carries it in the orientation bits.
    double a = std::min(std::fabs(v), 255.0);
    double whole = std::floor(a);
    // Rounding may reach a full degree, which the field cannot express: 12.999995 gives 59999.7,
    // rounds to 60000 and is held at 59999 instead of carrying into the degree byte.
    long thousandths = std::min(std::lround((a - whole) * 60000.0), 59999L);
    p[0] = static_cast<uint8_t>(whole);
    put16(p + 1, static_cast<uint16_t>(thousandths));
}

struct status_entry {
    int16_t status;
    sbdpush_mt_outcome outcome;
    const char *text;
};

// Refusals the gateway documents; a code not listed here is retried.
constexpr status_entry mt_statuses[] = {
    {-1, sbdpush_mt_outcome::rejected, "invalid IMEI"},
    {-2, sbdpush_mt_outcome::rejected, "unknown IMEI"},
    {-3, sbdpush_mt_outcome::rejected, "payload too long"},
    {-4, sbdpush_mt_outcome::rejected, "payload missing"},
    {-5, sbdpush_mt_outcome::retry, "queue full"},
    {-6, sbdpush_mt_outcome::retry, "resources unavailable"},
    {-7, sbdpush_mt_outcome::rejected, "protocol violation"},
    {-8, sbdpush_mt_outcome::rejected, "ring alerts disabled"},
    {-9, sbdpush_mt_outcome::rejected, "IMEI not attached"},
    {-10, sbdpush_mt_outcome::retry, "source address rejected"},
    {-11, sbdpush_mt_outcome::rejected, "MTMSN out of range"},
};

}  // namespace

// There is no default case, so that a compiler can warn when a new error lacks its text. The line
// after the switch serves values outside the enumeration.
const char *sbdpush_error_text(sbdpush_error error) {
    switch (error) {
    case sbdpush_error::none: return "no error";
    case sbdpush_error::truncated: return "truncated message";
    case sbdpush_error::trailing_bytes: return "bytes past the overall length";
    case sbdpush_error::bad_revision: return "unknown protocol revision";
    case sbdpush_error::element_overrun: return "element runs past the message";
    case sbdpush_error::bad_element_length: return "element of the wrong length";
    case sbdpush_error::second_element: return "element repeated";
    case sbdpush_error::missing_header: return "no header element";
    case sbdpush_error::bad_imei: return "IMEI is not 15 digits";
    case sbdpush_error::empty_payload: return "empty payload";
    case sbdpush_error::payload_too_long: return "payload too long";
    case sbdpush_error::no_room: return "no room for the message";
    }
    return "unknown error";
}

// The size of the whole message, prefix included, as its length field states it; 0 means the
// prefix itself is not complete. Only the prefix is read, so a caller can ask before the rest has
// arrived.
size_t sbdpush_message_size(std::span<const uint8_t> bytes) {
    if (bytes.size() < sbdpush_prefix_size)
        return 0;
    return sbdpush_prefix_size + get16(&bytes[1]);
}

// Exactly 15 digits and then the terminator. A shorter string fails at its own terminator, so
// nothing past it is read; a sixteenth digit fails the last test.
bool sbdpush_valid_imei(const char *imei) {
    for (size_t i = 0; i < sbdpush_imei_size; i++)
        if (imei[i] < '0' || imei[i] > '9')
            return false;
    return imei[sbdpush_imei_size] == '\0';
}

// Elements may come in any order. On an error `mo` keeps what was decoded up to then, so its
// fields and has_ flags count only when the result is none.
sbdpush_error sbdpush_decode_mo(std::span<const uint8_t> bytes, sbdpush_mo &mo) {
    mo = {};
    bool header = false;
    sbdpush_error e = walk(bytes, [&](element el) {
        const uint8_t *p = el.data.data();
        switch (el.iei) {
        case sbdpush_iei_mo_header:
            if (sbdpush_error e = claim(header, el, mo_header_size); e != sbdpush_error::none)
                return e;
            // claim has fixed the length at 28, which is what makes the constant offsets below
            // valid.
            mo.cdr_reference = get32(p);
            if (!take_imei(p + 4, mo.imei))
                return sbdpush_error::bad_imei;
            mo.session_status = p[19];
            mo.momsn = get16(p + 20);
            mo.mtmsn = get16(p + 22);
            mo.session_time = get32(p + 24);
            return sbdpush_error::none;
        case sbdpush_iei_mo_payload:
            if (sbdpush_error e = claim(mo.has_payload, el, any_size); e != sbdpush_error::none)
                return e;
            if (el.data.empty())
                return sbdpush_error::empty_payload;
            mo.payload = el.data;
            return sbdpush_error::none;
        case sbdpush_iei_mo_location:
            if (sbdpush_error e = claim(mo.has_location, el, mo_location_size); e != sbdpush_error::none)
                return e;
            // Orientation bits: 1 = south, 0 = west.
            mo.location.latitude = degrees(p[1], get16(p + 2), p[0] & 2);
            mo.location.longitude = degrees(p[4], get16(p + 5), p[0] & 1);
            mo.location.cep_km = get32(p + 7);
            return sbdpush_error::none;
        case sbdpush_iei_mo_confirmation:
            if (sbdpush_error e = claim(mo.has_confirmation, el, 1); e != sbdpush_error::none)
                return e;
            mo.confirmation = p[0];
            return sbdpush_error::none;
        // An unknown element is skipped, not refused; walk has already checked that its length
        // stays inside the message.
        default:
            return sbdpush_error::none;
        }
    });
    return with_header(e, header);
}

// Only the header is compulsory. A message without a payload element decodes without error and
// leaves mt.payload empty, while a payload element of length 0 is an error.
sbdpush_error sbdpush_decode_mt(std::span<const uint8_t> bytes, sbdpush_mt &mt) {
    mt = {};
    bool header = false;
    bool payload = false;
    sbdpush_error e = walk(bytes, [&](element el) {
        const uint8_t *p = el.data.data();
        switch (el.iei) {
        case sbdpush_iei_mt_header:
            if (sbdpush_error e = claim(header, el, mt_header_size); e != sbdpush_error::none)
                return e;
            mt.client_id = get32(p);
            if (!take_imei(p + 4, mt.imei))
                return sbdpush_error::bad_imei;
            mt.flags = get16(p + 19);
            return sbdpush_error::none;
        case sbdpush_iei_mt_payload:
            if (sbdpush_error e = claim(payload, el, any_size); e != sbdpush_error::none)
                return e;
            if (el.data.empty())
                return sbdpush_error::empty_payload;
            if (el.data.size() > sbdpush_mt_payload_max)
                return sbdpush_error::payload_too_long;
            mt.payload = el.data;
            return sbdpush_error::none;
        default:
            return sbdpush_error::none;
        }
    });
    return with_header(e, header);
}

// Decodes a message whose one element that counts is `iei` of `size` bytes,
// handing its data to `take`.
template <typename Take>
static sbdpush_error decode_single(std::span<const uint8_t> bytes, uint8_t iei, size_t size, Take take) {
    bool found = false;
    sbdpush_error e = walk(bytes, [&](element el) {
        // Other elements are passed over, even repeated ones; only `iei` must occur exactly once.
        // If it never does, the result is missing_header, though the element is not a header.
        if (el.iei != iei)
            return sbdpush_error::none;
        if (sbdpush_error e = claim(found, el, size); e != sbdpush_error::none)
            return e;
        take(el.data.data());
        return sbdpush_error::none;
    });
    return with_header(e, found);
}

sbdpush_error sbdpush_decode_mt_confirmation(std::span<const uint8_t> bytes, sbdpush_mt_confirmation &c) {
    c = {};
    return decode_single(bytes, sbdpush_iei_mt_confirmation, mt_confirmation_size, [&](const uint8_t *p) {
        c.client_id = get32(p);
        // The IMEI is the gateway's echo of ours; kept printable for records.
        memcpy(c.imei, p + 4, sbdpush_imei_size);
        c.imei[sbdpush_imei_size] = '\0';
        // The loop also passes over the terminator, hence the exception for '\0'. Bytes above 0x7e
        // become '?' whether char is signed or not: as signed values, those from 0x80 up are
        // negative and fall under the first test.
        for (char &ch : c.imei)
            if (ch != '\0' && (ch < 0x20 || ch > 0x7e))
                ch = '?';
        c.auto_id = get32(p + 19);
        // Refusals are negative numbers in two's complement: 0xfffb becomes -5, "queue full".
        c.status = static_cast<int16_t>(get16(p + 23));
    });
}

// `value` is written as soon as the element is found, so an error later in the message can leave
// it changed; without the element it keeps its old value.
sbdpush_error sbdpush_decode_mo_confirmation(std::span<const uint8_t> bytes, uint8_t &value) {
    return decode_single(bytes, sbdpush_iei_mo_confirmation, 1, [&](const uint8_t *p) { value = p[0]; });
}

// Returns the number of bytes written, or 0 with `error` set. The has_ flags decide which optional
// elements follow the header, and running out of room shows only in finish.
size_t sbdpush_encode_mo(const sbdpush_mo &mo, std::span<uint8_t> out, sbdpush_error &error) {
    if (!sbdpush_valid_imei(mo.imei)) {
        error = sbdpush_error::bad_imei;
        return 0;
    }
    writer w{out};
    if (uint8_t *p = w.element(sbdpush_iei_mo_header, mo_header_size)) {
        put32(p, mo.cdr_reference);
        memcpy(p + 4, mo.imei, sbdpush_imei_size);
        p[19] = mo.session_status;
        put16(p + 20, mo.momsn);
        put16(p + 22, mo.mtmsn);
        put32(p + 24, mo.session_time);
    }
    if (mo.has_payload) {
        // The decoder refuses an empty payload element, so none is sent; a message without payload
        // needs has_payload false.
        if (mo.payload.empty()) {
            error = sbdpush_error::empty_payload;
            return 0;
        }
        if (uint8_t *p = w.element(sbdpush_iei_mo_payload, mo.payload.size()))
            memcpy(p, mo.payload.data(), mo.payload.size());
    }
    if (mo.has_location) {
        if (uint8_t *p = w.element(sbdpush_iei_mo_location, mo_location_size)) {
            // Bit 1 stands for south and bit 0 for west: latitude -33 with longitude 18 gives 2.
            // Zero counts as north or east.
            p[0] = static_cast<uint8_t>((mo.location.latitude < 0 ? 2 : 0) | (mo.location.longitude < 0 ? 1 : 0));
            put_degrees(p + 1, mo.location.latitude);
            put_degrees(p + 4, mo.location.longitude);
            put32(p + 7, mo.location.cep_km);
        }
    }
    if (mo.has_confirmation)
        if (uint8_t *p = w.element(sbdpush_iei_mo_confirmation, 1))
            p[0] = mo.confirmation;
    return w.finish(error);
}

size_t sbdpush_encode_mt(const sbdpush_mt &mt, std::span<uint8_t> out, sbdpush_error &error) {
    if (!sbdpush_valid_imei(mt.imei)) {
        error = sbdpush_error::bad_imei;
        return 0;
    }
    if (mt.payload.empty()) {
        error = sbdpush_error::empty_payload;
        return 0;
    }
    // Checked before anything is written, so an oversized payload is told apart from a buffer that
    // is too small.
    if (mt.payload.size() > sbdpush_mt_payload_max) {
        error = sbdpush_error::payload_too_long;
        return 0;
    }
    writer w{out};
    if (uint8_t *p = w.element(sbdpush_iei_mt_header, mt_header_size)) {
        put32(p, mt.client_id);
        memcpy(p + 4, mt.imei, sbdpush_imei_size);
        put16(p + 19, mt.flags);
    }
    if (uint8_t *p = w.element(sbdpush_iei_mt_payload, mt.payload.size()))
        memcpy(p, mt.payload.data(), mt.payload.size());
    return w.finish(error);
}

// The IMEI goes out as it stands, with no digit check, so c.imei must hold all 15 bytes.
size_t sbdpush_encode_mt_confirmation(const sbdpush_mt_confirmation &c, std::span<uint8_t> out,
                                      sbdpush_error &error) {
    writer w{out};
    if (uint8_t *p = w.element(sbdpush_iei_mt_confirmation, mt_confirmation_size)) {
        put32(p, c.client_id);
        memcpy(p + 4, c.imei, sbdpush_imei_size);
        put32(p + 19, c.auto_id);
        put16(p + 23, static_cast<uint16_t>(c.status));
    }
    return w.finish(error);
}

size_t sbdpush_encode_mo_confirmation(uint8_t value, std::span<uint8_t> out, sbdpush_error &error) {
    writer w{out};
    if (uint8_t *p = w.element(sbdpush_iei_mo_confirmation, 1))
        p[0] = value;
    return w.finish(error);
}

// The accepted range is tested first, then the table; the rest is retried, so an unlisted code
// such as 51 or -20 does not lose the message.
sbdpush_mt_outcome sbdpush_mt_status_outcome(int16_t status) {
    if (status >= 0 && status <= 50)
        return sbdpush_mt_outcome::accepted;
    for (const auto &entry : mt_statuses)
        if (entry.status == status)
            return entry.outcome;
    return sbdpush_mt_outcome::retry;
}

// Uses the same range and table as the outcome, so text and outcome agree; a change to the 0 to 50
// range must be made in both.
const char *sbdpush_mt_status_text(int16_t status) {
    if (status >= 0 && status <= 50)
        return "queued";
    for (const auto &entry : mt_statuses)
        if (entry.status == status)
            return entry.text;
    return "unknown status";
}
