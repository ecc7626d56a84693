// The JSON Lines printer. Keys: time, packet (in a capture), source,
// destination, kind; for DPL
// lines direction, frame, primitive, group, id, text, raw, ack, fields; for
// status blocks the status record by name.
#include "json.h"

#include "catalogue.h"
#include "decoder.h"

#include <cstdio>
#include <cstring>

namespace dplcat {

void writeJsonString(const char *text, size_t length) {
    putchar('"');
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            putchar('\\');
            putchar(c);
        } else if (c < 0x20 || c >= 0x7F) {
            printf("\\u%04x", c);
        } else {
            putchar(c);
        }
    }
    putchar('"');
}

namespace {

void writeString(const char *text) { writeJsonString(text, strlen(text)); }

// The comma comes first, so this fits only behind another member of the object. The key is written
// unescaped and must need no escaping.
void writeKey(const char *key) {
    printf(",\"%s\":", key);
}

void writeFields(const dpl::Fields &fields) {
    writeKey("fields");
    putchar('{');
    for (int i = 0; i < fields.count; ++i) {
        const dpl::Fields::Field &f = fields.items[i];
        printf("%s\"%s\":{", i ? "," : "", f.name);
        // A value of 5 without text gives {"value":5}, with the text "AB" {"value":5,"text":"AB"},
        // and a negative value without text {"text":""}. `any` only decides whether a comma is
        // due.
        bool any = false;
        if (f.value >= 0) {
            printf("\"value\":%d", f.value);
            any = true;
        }
        if (f.textLength > 0 || f.value < 0) {  // a text field shows even when empty
            printf("%s\"text\":", any ? "," : "");
            writeJsonString(fields.textOf(f), f.textLength);
        }
        putchar('}');
    }
    putchar('}');
}

}  // namespace

void JsonPrinter::begin(const char *time, const char *kind) {
    // The time goes out as a bare JSON number, so the caller must pass digits such as 12.000345;
    // an empty text would spoil the line.
    printf("{\"time\":%s", time);
    // Packet number 0 stands for none, and the key is left out.
    if (current->packet)
        printf(",\"packet\":%lu", current->packet);
    writeKey("source");
    writeString(current->endpoints->source);
    writeKey("destination");
    writeString(current->endpoints->destination);
    writeKey("kind");
    writeString(kind);
}

void JsonPrinter::printFrame(const char *, const char *time, const char *direction, const char *message,
                             const char *raw) {
    const dpl::FrameDetail &d = frames->detail();
    begin(time, "dpl");
    writeKey("direction");
    writeString(direction);
    // Numbers start at 0 and count only the lines printed here; printPair() neither shows nor
    // advances the count.
    printf(",\"frame\":{\"number\":%u,\"type\":\"%02X\"}", frameCount++, d.type);
    if (d.hasPrimitive) {
        // A primitive without a catalogue entry loses only its name; group and id are still
        // written.
        if (d.decoded.primitive) {
            char name[dpl::textSize];
            writeKey("primitive");
            writeString(dpl::primitiveName(*d.decoded.primitive, name, sizeof name));
        }
        printf(",\"group\":%u,\"id\":%u", d.group, d.id);
    }
    writeKey("text");
    writeString(message);
    writeKey("raw");
    writeString(raw);
    // An ackByte of 0 means the frame carried no acknowledgement, and the key is left out.
    if (d.ackByte) {
        writeKey("ack");
        writeString(d.ackByte == dpl::ack ? "ACK" : "NACK");
    }
    if (d.hasPrimitive && d.decoded.primitive && d.fields)
        writeFields(*d.fields);
    puts("}");
}

void JsonPrinter::printPair(const char *time, const char *direction, uint8_t type, uint8_t first, uint8_t second) {
    begin(time, "dpl");
    writeKey("direction");
    writeString(direction);
    // Closes the object itself, with an empty text; the bytes 0x0A and 0x1B give the raw text "0A
    // 1B".
    printf(",\"frame\":{\"type\":\"%02X\"},\"text\":\"\",\"raw\":\"%02X %02X\"}\n", type, first, second);
}

void JsonPrinter::printStatus(const char *, unsigned slot, const StatusRecord *record) {
    timeval now;
    if (current->time)
        now = *current->time;
    else
        gettimeofday(&now, nullptr);
    char time[40];
    // The padding to six digits matters: 42 microseconds must read .000042, as .42 would be
    // 420000.
    snprintf(time, sizeof time, "%ld.%06ld", static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec));
    begin(time, "status");
    printf(",\"slot\":%u,\"link\":%u", slot, record->link);
    writeKey("link_text");
    writeString(record->link == 1 ? "Link OK" : "Link Down");
    printf(",\"signal\":%u,\"call_state\":%u", record->signal, record->callState);
    writeKey("call_state_name");
    writeString(callStateName(record->callState));
    writeKey("text1");
    writeString(record->text1);
    writeKey("text2");
    writeString(record->text2);
    puts("}");
}

JsonFrames::JsonFrames(JsonPrinter *printer) : FrameLayer(printer), json(printer) {
    collectFields(true);
    // printFrame() reads the frame's detail through this pointer, so the printer must not print
    // frames once this object is gone.
    printer->frames = this;
}

// Time and direction come from the texts the frame layer holds for the current frame, since the
// call itself brings only the two bytes.
void JsonFrames::writePair(uint8_t first, uint8_t second) {
    json->printPair(text.timeText, text.dirText, detail().type, first, second);
}

}  // namespace dplcat
