// SPDX-License-Identifier: Apache-2.0
// The JSON Lines printer. Keys: time, packet (in a capture), source,
// destination, kind; for DPL
// lines direction, frame, primitive, group, id, text, raw, ack, fields; for
// status blocks the status record by name.
#include "json_printer.h"

#include "catalogue.h"

#include <cstdio>
#include <cstring>

namespace dpl {

// Writes frames, pairs and status blocks as one JSON object per line, streamed piece by piece to
// out. begin opens the object with the members shared by all three kinds; the calling print method
// adds its own and closes the object, so no other output may reach the stream in between.
// printFrame gets the details its arguments lack from the frame layer behind frames, which the
// JsonFrames constructor connects. JsonFrames also sends two-byte frames here through its
// writePair.
void writeJsonString(FILE *out, const char *text, size_t length) {
    putc('"', out);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            putc('\\', out);
            putc(c, out);
        } else if (c < 0x20 || c >= 0x7F) {
            fprintf(out, "\\u%04x", c);
        } else {
            putc(c, out);
        }
    }
    putc('"', out);
}

namespace {

void writeString(FILE *out, const char *text) { writeJsonString(out, text, strlen(text)); }

void writeKey(FILE *out, const char *key) {
    // The comma comes first, so a member must already stand in the object, and key is not escaped,
    // so it must be plain text.
    fprintf(out, ",\"%s\":", key);
}

void writeFields(FILE *out, const Fields &fields) {
    writeKey(out, "fields");
    putc('{', out);
    for (int i = 0; i < fields.count; ++i) {
        const Fields::Field &f = fields.items[i];
        fprintf(out, "%s\"%s\":{", i ? "," : "", f.name);
        bool any = false;
        // A negative value marks a field without a number. Value 0 with no text gives {"value":0};
        // value -1 with no text gives {"text":""}.
        if (f.value >= 0) {
            fprintf(out, "\"value\":%d", f.value);
            any = true;
        }
        if (f.textLength > 0 || f.value < 0) {  // a text field shows even when empty
            fprintf(out, "%s\"text\":", any ? "," : "");
            writeJsonString(out, fields.textOf(f), f.textLength);
        }
        putc('}', out);
    }
    putc('}', out);
}

}  // namespace

void JsonPrinter::begin(const char *time, const char *kind) {
    // The time goes in without quotes, so it must read as a JSON number.
    fprintf(out, "{\"time\":%s", time);
    if (current.packet)
        fprintf(out, ",\"packet\":%lu", current.packet);
    writeKey(out, "source");
    writeString(out, current.source);
    writeKey(out, "destination");
    writeString(out, current.destination);
    writeKey(out, "kind");
    writeString(out, kind);
}

void JsonPrinter::printFrame(const char *, const char *time, const char *direction, const char *message,
                             const char *raw) {
    const FrameDetail &d = frames->detail();
    begin(time, "dpl");
    writeKey(out, "direction");
    writeString(out, direction);
    // The count moves on here alone: an acknowledgement behind a primitive gets its own number,
    // while pairs and status lines take none.
    fprintf(out, ",\"frame\":{\"number\":%u,\"type\":\"%02X\"}", frameCount++, d.type);
    if (d.hasPrimitive) {
        // Without a catalogue entry there is no name to write, but the line still carries group
        // and id.
        if (d.decoded.primitive) {
            char name[textSize];
            writeKey(out, "primitive");
            writeString(out, primitiveName(*d.decoded.primitive, name, sizeof name));
        }
        fprintf(out, ",\"group\":%u,\"id\":%u", d.group, d.id);
    }
    writeKey(out, "text");
    writeString(out, message);
    writeKey(out, "raw");
    writeString(out, raw);
    if (d.ackByte) {
        writeKey(out, "ack");
        writeString(out, d.ackByte == ack ? "ACK" : "NACK");
    }
    // hasPrimitive stays set until the next frame, so the line of an acknowledgement behind a
    // primitive repeats the primitive and its fields.
    if (d.hasPrimitive && d.decoded.primitive && d.fields)
        writeFields(out, *d.fields);
    fputs("}\n", out);
}

void JsonPrinter::printPair(const char *time, const char *direction, uint8_t type, uint8_t first, uint8_t second) {
    begin(time, "dpl");
    writeKey(out, "direction");
    writeString(out, direction);
    fprintf(out, ",\"frame\":{\"type\":\"%02X\"},\"text\":\"\",\"raw\":\"%02X %02X\"}\n", type, first, second);
}

void JsonPrinter::printStatus(const char *, unsigned slot, const StatusRecord *record) {
    timeval now;
    if (current.time)
        now = *current.time;
    else
        gettimeofday(&now, nullptr);
    char time[40];
    // The microseconds are padded to six digits: 12 s and 5 us give 12.000005, not 12.5.
    snprintf(time, sizeof time, "%ld.%06ld", static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec));
    begin(time, "status");
    fprintf(out, ",\"slot\":%u,\"link\":%u", slot, record->link);
    writeKey(out, "link_text");
    writeString(out, record->link == 1 ? "Link OK" : "Link Down");
    fprintf(out, ",\"signal\":%u,\"call_state\":%u", record->signal, record->callState);
    writeKey(out, "call_state_name");
    writeString(out, callStateName(record->callState));
    writeKey(out, "text1");
    writeString(out, record->text1);
    writeKey(out, "text2");
    writeString(out, record->text2);
    fputs("}\n", out);
}

JsonFrames::JsonFrames(JsonPrinter *printer) : FrameLayer(printer), json(printer) {
    collectFields(true);
    // The printer keeps this pointer, so it must not print a frame after this object is gone.
    printer->frames = this;
}

void JsonFrames::writePair(uint8_t first, uint8_t second) {
    // takeFrame has already set the time, direction and type of this frame when the base class
    // calls here.
    json->printPair(text.timeText, text.dirText, detail().type, first, second);
}

}  // namespace dpl
