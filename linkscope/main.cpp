// SPDX-License-Identifier: Apache-2.0
// linkscope: console monitor of the handset link.
//
//   linkscope udp   status datagrams on UDP 10000, one status block each
//   linkscope dpl   DPL datagrams on UDP 10001, one line per frame
//
// Runs until a signal ends it; bad command lines exit with status 1.
#include "cli_printer.h"
#include "kelvane_dpl.h"
#include "log.h"
#include "udp_display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

log_config linkscopeLog = {LOG_WARNING, "linkscope", false, true, false, false};

const char usageText[] = "USAGE: %s [udp|dpl]\n";
const char dplHeader[] = "frame ipaddr      timestamp          dir msg:raw\n";

[[noreturn]] void usage(const char *program) {
    fprintf(stderr, usageText, program ? program : "linkscope");
    exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    log_cfg = &linkscopeLog;
    setvbuf(stdout, nullptr, _IOLBF, 0);  // every console line shows at once
    if (argc != 2)
        usage(argv[0]);

    CLIPrinter printer;
    if (strcmp(argv[1], "udp") == 0) {
        UdpDisplay display(&printer);
        display.open();
        display.receive();  // blocks until the first status arrives
        display.run();
    } else if (strcmp(argv[1], "dpl") == 0) {
        KelvaneDPL receiver(&printer);
        fputs(dplHeader, stdout);
        receiver.open();
        receiver.run();
    } else {
        usage(argv[0]);
    }
    return 0;
}
