// SPDX-License-Identifier: Apache-2.0
// The DPL primitive catalogue: one record per known (group, id) pair, each
// with its name text and the steps that turn its parameters into text. The
// decoder (decode.cpp) is the one interpreter of these records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dpl {

// A parameter value (or a bit, in a bit set) and the text it appends.
struct ValueText {
    uint8_t value;
    const char *text;
};

enum class Op : uint8_t {
    text,    // append `text`
    lookup,  // (byte & mask) looked up in `values`; an unlisted value appends
             // `text` (given the byte as argument) when there is one
    bits,    // each bit of `values` that is set appends its text, in table order
    chars,   // the byte and those behind it as characters, up to a zero byte and
             // before byte `end` (0: up to the end of the received data);
             // carriage return and line feed skipped when `skipCrLf`
    pin,     // PIN field: a length byte n, `text` given n, then one asterisk per
             // PIN character; offsets of later steps move on by n
};

struct Step {
    Op op;
    uint8_t at;  // byte offset in the primitive, before any PIN shift
    std::span<const ValueText> values = {};
    const char *text = nullptr;
    uint8_t mask = 0xFF;
    uint8_t end = 0;
    bool skipCrLf = false;
    const char *field = nullptr;  // the parameter's name, for output by name
    bool fieldOnly = false;       // adds to the fields only, never to the message
    bool hidesFollowing = false;  // the byte is the length of a PIN that follows
                                  // it; the raw text hides that PIN's characters
};

struct Primitive {
    uint8_t group;
    uint8_t id;
    const char *name;  // the text the message begins with
    std::span<const Step> steps;
    bool callerId = false;  // carries the caller ID; no message text
    const char *label = nullptr;  // its name where the message does not begin with it
};

// The primitive's name: its label, or its name text without trailing blanks
// (into `out`, at most `size` bytes with the terminator).
const char *primitiveName(const Primitive &p, char *out, size_t size);

// The record of (group, id), or nullptr for an unknown pair.
const Primitive *findPrimitive(uint8_t group, uint8_t id);
// Every record, in dispatch order.
std::span<const Primitive> allPrimitives();

}  // namespace dpl
