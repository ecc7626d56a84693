// SPDX-License-Identifier: Apache-2.0
// The one interpreter of the primitive catalogue: builds a primitive's message
// text and raw text from the bytes that were really received.
#include "catalogue.h"
#include "dpl.h"

#include <algorithm>
#include <cstring>

namespace dpl {

namespace {

// One per PIN character shown; a PIN has at most 255.
constexpr char asterisks[] =
    "****************************************************************************************************"
    "****************************************************************************************************"
    "*******************************************************";

// Bytes that carry PIN characters; the raw text shows them as "**".
struct PinBytes {
    static constexpr int maxFields = 2;  // no primitive has more PIN fields
    size_t from[maxFields] = {};
    size_t to[maxFields] = {};
    int count = 0;

    void add(size_t first, size_t end) {
        if (count < maxFields) {
            from[count] = first;
            to[count] = end;
            ++count;
        }
    }
    bool hides(size_t offset) const {
        for (int i = 0; i < count; ++i)
            if (offset >= from[i] && offset < to[i])
                return true;
        return false;
    }
};

// State of one primitive's decoding: the received bytes, and how far the PIN
// fields met so far have moved later parameters.
struct Decoding {
    std::span<const uint8_t> bytes;
    FrameText &out;
    Fields *fields;
    size_t shift = 0;
    PinBytes pins;

    bool has(size_t offset) const { return offset < bytes.size(); }

    void lookup(const Step &step, size_t at) {
        uint8_t byte = bytes[at];
        uint8_t value = byte & step.mask;
        for (const ValueText &v : step.values) {
            if (v.value == value) {
                appendText(out.messageText, v.text);
                return;
            }
        }
        if (step.text)
            appendTableText(step.text, byte);
    }

    void bits(const Step &step, size_t at) {
        for (const ValueText &v : step.values)
            if (bytes[at] & v.value)
                appendText(out.messageText, v.text);
    }

    void chars(const Step &step, size_t at) {
        size_t end = step.end ? std::min<size_t>(step.end, bytes.size()) : bytes.size();
        char run[textSize];  // more would be cut from the message anyway
        size_t n = 0;
        for (size_t i = at; i < end && bytes[i] != 0 && n < textSize - 1; ++i)
            if (!step.skipCrLf || (bytes[i] != '\r' && bytes[i] != '\n'))
                run[n++] = static_cast<char>(bytes[i]);
        run[n] = '\0';
        if (!step.fieldOnly)
            appendText(out.messageText, run);
        if (fields)
            addField(step.field, -1, run, n);
    }

    void pin(const Step &step, size_t at) {
        uint8_t length = bytes[at];
        appendTableText(step.text, length);
        size_t first = at + 1;
        size_t received = std::min(first + length, bytes.size()) - std::min(first, bytes.size());
        out.appendMessage("%.*s", static_cast<int>(received), asterisks);
        pins.add(first, first + length);
        shift += length;
        if (fields)
            addField(step.field, length, asterisks, received);
    }

    void addField(const char *name, int value, const char *text, size_t n) {
        if (!name || fields->count >= Fields::maxFields)
            return;
        n = std::min(n, sizeof fields->texts - 1 - fields->used);
        Fields::Field &f = fields->items[fields->count++];
        f = {name, value, static_cast<uint16_t>(fields->used), static_cast<uint16_t>(n)};
        memcpy(fields->texts + fields->used, text, n);
        fields->used += n;
        fields->texts[fields->used] = '\0';
    }

    // What a lookup or bit set added to the message, without the blanks and
    // commas that join it to its neighbours.
    void addAppended(const Step &step, int value, size_t before) {
        const char *text = out.messageText + before;
        size_t n = strnlen(text, textSize - before);
        while (n > 0 && (*text == ' ' || *text == ','))
            ++text, --n;
        while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == ','))
            --n;
        addField(step.field, value, text, n);
    }

    // A table text with at most one conversion, given the byte.
    void appendTableText(const char *format, unsigned byte) {
        out.appendMessage(format, byte);
    }

    void run(const Step &step) {
        size_t at = step.at + shift;
        if (step.op == Op::text) {
            appendText(out.messageText, step.text);
            return;
        }
        if (!has(at))
            return;  // a parameter beyond the received bytes adds nothing
        if (step.fieldOnly && !fields)
            return;
        size_t before = fields ? strnlen(out.messageText, textSize) : 0;
        switch (step.op) {
        case Op::lookup: lookup(step, at); break;
        case Op::bits: bits(step, at); break;
        case Op::chars: chars(step, at); break;
        case Op::pin: pin(step, at); break;
        case Op::text: break;
        }
        if (fields && (step.op == Op::lookup || step.op == Op::bits))
            addAppended(step, bytes[at] & step.mask, before);
        if (step.hidesFollowing)
            pins.add(at + 1, at + 1 + bytes[at]);
    }

    // The primitive's bytes as "%02X" joined by commas, PIN bytes as "**",
    // stopping at the last byte received.
    void raw(size_t size) {
        static constexpr char hex[] = "0123456789ABCDEF";
        char text[maxPrimitive * 3];
        size_t n = 0;
        size_t end = std::min(size, bytes.size());
        for (size_t i = 0; i < end; ++i) {
            if (i)
                text[n++] = ',';
            bool hidden = pins.hides(i);
            text[n++] = hidden ? '*' : hex[bytes[i] >> 4];
            text[n++] = hidden ? '*' : hex[bytes[i] & 0x0F];
        }
        text[n] = '\0';
        appendText(out.rawText, text);
    }
};

const Primitive *known(uint8_t group, uint8_t id, Flavour flavour) {
    if (flavour == Flavour::primscope && group == 0xA8 && id >= 0x43)
        return nullptr;
    return findPrimitive(group, id);
}

}  // namespace

Decoded decode(std::span<const uint8_t> received, Flavour flavour, FrameText &out, Fields *fields) {
    size_t size = received.size() > lengthAt ? received[lengthAt] + headerSize : 0;
    if (received.size() < minDecodable)
        return {Decoded::tooShort, size};

    Decoding d{.bytes = received, .out = out, .fields = fields, .shift = 0, .pins = {}};
    if (fields)
        fields->clear();
    Decoded::Kind kind = Decoded::known;
    const Primitive *p = known(received[groupAt], received[idAt], flavour);
    if (!p) {
        kind = Decoded::unknown;
        out.appendMessage("Unknown primitive 0x%02X", received[idAt]);
    } else {
        if (p->callerId)
            kind = Decoded::callerId;
        appendText(out.messageText, p->name);
        for (const Step &step : p->steps)
            d.run(step);
    }
    d.raw(size);
    return {kind, size, p};
}

}  // namespace dpl
