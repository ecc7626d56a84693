// Console printer and the call-state names of the status display.
#include "cli_printer.h"

#include <cstdio>

namespace {

constexpr const char *callStates[] = {
    "DOWN",     "DIALING",  "PROCEEDING",    "WAITINGTOANSWER", "RINGING",
    "ANSWERING", "ANSWERED", "DISCONNECTING", "DISCONNECTED",    "HANGUP",
};

}  // namespace

const char *callStateName(unsigned code) {
    return code < sizeof callStates / sizeof callStates[0] ? callStates[code] : "(invalid)";
}

void CLIPrinter::printFrame(const char *address, const char *time, const char *direction, const char *message,
                            const char *raw) {
    printf("%4u %s %s: %s %s:%s\n", frameCount, address, time, direction, message, raw);
    ++frameCount;
}

void CLIPrinter::printStatus(const char *, unsigned slot, const StatusRecord *record) {
    printf("%4u [%-9s, Signal %c, %-15s]\n\t[%s]\n\t[%s]\n", slot, record->link == 1 ? "Link OK" : "Link Down",
           static_cast<unsigned char>(48 + record->signal), callStateName(record->callState), record->text1,
           record->text2);
}
