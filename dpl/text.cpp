// SPDX-License-Identifier: Apache-2.0
// Frame direction texts and the bounded text appends both monitors build
// their lines with.
#include "dpl.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

namespace dpl {

namespace {

// Builds the texts of a printed line in fixed-size character arrays. An append finds the end of
// the text already there, writes behind it and cuts what does not fit, so callers need no check
// for room. Each append therefore needs a terminated array to start from; clear() provides that
// for the time, direction, message and raw texts, but leaves addressText as it was.
struct TypeText {
    uint8_t type;
    const char *text;
};

constexpr TypeText directions[] = {
    {typeRx0, "RX0"}, {typeTx0, "TX0"}, {typeRx1, "RX1"}, {typeTx1, "TX1"},
    {typeRxa, "RXA"}, {typeTxa, "TXA"}, {typeEc, "EC"},
};

}  // namespace

// Gives nullptr for a type outside the table. Such a result must not go on to setDirection(),
// whose copy reads the text at once.
const char *directionText(uint8_t type) {
    for (const TypeText &d : directions)
        if (d.type == type)
            return d.text;
    return nullptr;
}

void appendFormatV(Text &text, const char *format, va_list args) {
    // `used` is textSize when no terminator is found and textSize - 1 when the array is full; both
    // leave the text alone.
    size_t used = strnlen(text, textSize);
    if (used >= textSize - 1)
        return;
    vsnprintf(text + used, textSize - used, format, args);
}

void appendFormat(Text &text, const char *format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatV(text, format, args);
    va_end(args);
}

void appendText(Text &text, const char *more) {
    size_t used = strnlen(text, textSize);
    if (used >= textSize - 1)
        return;
    copyText(text + used, textSize - used, more);
}

// `size` must be at least 1, as size - 1 would wrap around at 0. Longer text is cut to size - 1
// bytes and still terminated.
void copyText(char *to, size_t size, const char *from) {
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

void FrameText::clear() {
    timeText[0] = '\0';
    dirText[0] = '\0';
    messageText[0] = '\0';
    rawText[0] = '\0';
}

void FrameText::stampTime() {
    timeval now;
    gettimeofday(&now, nullptr);
    stampTime(now);
}

// "%ld.%06ld" by hand: a capture reader stamps a million frames a second.
void FrameText::stampTime(const timeval &time) {
    // time_t outgrows long on 32-bit CPUs in 2038.
    long long seconds = time.tv_sec;
    long micros = time.tv_usec;
    // The digit loops below handle only non-negative numbers and exactly six decimals, so other
    // values take the slower way.
    if (seconds < 0 || micros < 0 || micros > 999999) {
        snprintf(timeText, sizeof timeText, "%lld.%06ld", seconds, micros);
        return;
    }
    char digits[32];
    // Filled from the right: 7 seconds and 42 microseconds put down "000042", then the point, then
    // "7", and `at` ends on "7.000042".
    char *at = digits + sizeof digits;
    *--at = '\0';
    for (int i = 0; i < 6; ++i, micros /= 10)
        *--at = static_cast<char>('0' + micros % 10);
    *--at = '.';
    // Runs at least once, so that 0 seconds still gives a "0" before the point.
    do {
        *--at = static_cast<char>('0' + seconds % 10);
        seconds /= 10;
    } while (seconds);
    copyText(timeText, sizeof timeText, at);
}

Dotted::Dotted(const sockaddr_in &from) { inet_ntop(AF_INET, &from.sin_addr, text, sizeof text); }

void FrameText::setAddress(const sockaddr_in &from) { setAddress(Dotted(from).text); }

void FrameText::setAddress(const char *address) { copyText(addressText, sizeof addressText, address); }

void FrameText::setDirection(const char *text) { copyText(dirText, sizeof dirText, text); }

void FrameText::appendMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatV(messageText, format, args);
    va_end(args);
}

// Any byte but these two returns false and leaves `out` untouched.
bool appendAck(uint8_t byte, FrameText &out) {
    if (byte != ack && byte != nack)
        return false;
    appendText(out.messageText, byte == ack ? "ACK" : "NACK");
    appendText(out.rawText, byte == ack ? "06" : "15");
    return true;
}

}  // namespace dpl
