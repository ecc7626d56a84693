// Frame direction texts and the bounded text appends both monitors build
// their lines with.
#include "dpl.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

namespace dpl {

namespace {

struct TypeText {
    uint8_t type;
    const char *text;
};

constexpr TypeText directions[] = {
    {typeRx0, "RX0"}, {typeTx0, "TX0"}, {typeRx1, "RX1"}, {typeTx1, "TX1"},
    {typeRxa, "RXA"}, {typeTxa, "TXA"}, {typeEc, "EC"},
};

}  // namespace

const char *directionText(uint8_t type) {
    for (const TypeText &d : directions)
        if (d.type == type)
            return d.text;
    return nullptr;
}

void appendFormatV(Text &text, const char *format, va_list args) {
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

void FrameText::clear() {
    timeText[0] = '\0';
    dirText[0] = '\0';
    messageText[0] = '\0';
    rawText[0] = '\0';
}

void FrameText::stampTime() {
    timeval now;
    gettimeofday(&now, nullptr);
    // time_t outgrows long on 32-bit CPUs in 2038.
    snprintf(timeText, sizeof timeText, "%lld.%06ld", static_cast<long long>(now.tv_sec),
             static_cast<long>(now.tv_usec));
}

void FrameText::setAddress(const sockaddr_in &from) {
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
    snprintf(addressText, sizeof addressText, "%s", dotted);
}

void FrameText::setDirection(const char *text) { snprintf(dirText, sizeof dirText, "%s", text); }

void FrameText::appendMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatV(messageText, format, args);
    va_end(args);
}

bool appendAck(uint8_t byte, FrameText &out) {
    if (byte != ack && byte != nack)
        return false;
    out.appendMessage("%s", byte == ack ? "ACK" : "NACK");
    appendFormat(out.rawText, "%02X", byte);
    return true;
}

}  // namespace dpl
