// SPDX-License-Identifier: Apache-2.0
// Console printer and the call-state names of the status display.
#include "cli_printer.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *callStates[] = {
    "DOWN",     "DIALING",  "PROCEEDING",    "WAITINGTOANSWER", "RINGING",
    "ANSWERING", "ANSWERED", "DISCONNECTING", "DISCONNECTED",    "HANGUP",
};

}  // namespace

const char *callStateName(unsigned code) {
    return code < sizeof callStates / sizeof callStates[0] ? callStates[code] : "(invalid)";
}

namespace {

// Appends `text` at `at`; returns the end.
char *put(char *at, const char *text) {
    size_t n = strlen(text);
    memcpy(at, text, n);
    return at + n;
}

}  // namespace

// "%4u %s %s: %s %s:%s\n", put together by hand and written at once: this
// is the line a capture reader prints a million times a second.
void CLIPrinter::printFrame(const char *address, const char *time, const char *direction, const char *message,
                            const char *raw) {
    char number[16];
    char *end = number + sizeof number;
    char *digits = end;
    uint32_t n = frameCount;
    do {
        *--digits = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    while (end - digits < 4)
        *--digits = ' ';

    // Every text is bounded: the address by 100 bytes, the others by 1000.
    char line[sizeof number + 100 + 4 * 1000 + 8];
    char *at = line;
    memcpy(at, digits, static_cast<size_t>(end - digits));
    at += end - digits;
    *at++ = ' ';
    at = put(at, address);
    *at++ = ' ';
    at = put(at, time);
    *at++ = ':';
    *at++ = ' ';
    at = put(at, direction);
    *at++ = ' ';
    at = put(at, message);
    *at++ = ':';
    at = put(at, raw);
    *at++ = '\n';
    fwrite(line, 1, static_cast<size_t>(at - line), out);
    ++frameCount;
}

void CLIPrinter::printStatus(const char *, unsigned slot, const StatusRecord *record) {
    fprintf(out, "%4u [%-9s, Signal %c, %-15s]\n\t[%s]\n\t[%s]\n", slot, record->link == 1 ? "Link OK" : "Link Down",
           static_cast<unsigned char>(48 + record->signal), callStateName(record->callState), record->text1,
           record->text2);
}
