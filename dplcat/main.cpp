// SPDX-License-Identifier: Apache-2.0
// dplcat: the monitors' decoding of DPL and status datagrams, off the box.
//
//   dplcat [--json] [--dpl-port N] [--status-port N] [--filter EXPR] [FILE]
//   dplcat --live [--json] [--dpl-port N] [--status-port N]
//
// Reads a pcap or pcapng capture (standard input without FILE or with "-"),
// or listens on both ports, and prints each datagram as linkscope dpl or
// linkscope udp would, or as JSON lines. Exit status: 0 after a clean read,
// 1 when the capture could not be read whole or held packets that could not
// be decoded, 2 for a bad command line or filter.
#include "live.h"
#include "reader.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

namespace {

const char usageText[] =
    "Usage: dplcat [--json] [--dpl-port N] [--status-port N] [--filter EXPR] [FILE]\n"
    "       dplcat --live [--json] [--dpl-port N] [--status-port N]\n";

struct Settings {
    bool json = false;
    bool live = false;
    dplcat::Ports ports{dpl::port, dpl::statusPort};
    const char *filter = nullptr;
    const char *file = nullptr;
};

[[noreturn]] void usage() {
    fputs(usageText, stderr);
    exit(dplcat::exitUsage);
}

uint16_t portOrUsage(const char *text) {
    char *end = nullptr;
    long port = strtol(text, &end, 10);
    if (end == text || *end != '\0' || port < 1 || port > 65535)
        usage();
    return static_cast<uint16_t>(port);
}

Settings parse(int argc, char **argv) {
    enum { optJson = 1, optLive, optDplPort, optStatusPort, optFilter, optHelp };
    static const option options[] = {
        {"json", no_argument, nullptr, optJson},
        {"live", no_argument, nullptr, optLive},
        {"dpl-port", required_argument, nullptr, optDplPort},
        {"status-port", required_argument, nullptr, optStatusPort},
        {"filter", required_argument, nullptr, optFilter},
        {"help", no_argument, nullptr, optHelp},
        {nullptr, 0, nullptr, 0},
    };
    Settings s;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (opt) {
        case optJson: s.json = true; break;
        case optLive: s.live = true; break;
        case optDplPort: s.ports.dpl = portOrUsage(optarg); break;
        case optStatusPort: s.ports.status = portOrUsage(optarg); break;
        case optFilter: s.filter = optarg; break;
        case optHelp: fputs(usageText, stdout); exit(dplcat::exitClean);
        default: usage();
        }
    }
    if (optind < argc)
        s.file = argv[optind++];
    // Live traffic is picked by the ports alone; one port cannot be both.
    if (optind < argc || s.ports.dpl == s.ports.status || (s.live && (s.file || s.filter)))
        usage();
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    Settings s = parse(argc, argv);
    static dplcat::Decoder decoder(s.json);  // large: fixed texts and buffers
    if (s.live) {
        setvbuf(stdout, nullptr, _IOLBF, 0);  // a follower sees every line at once
        return dplcat::runLive(s.ports, decoder);
    }
    if (!isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // fewer writes for a long capture
    pcap_t *pcap = dplcat::openCapture(s.file);
    if (!pcap)
        return dplcat::exitCaptureProblem;
    int status = dplcat::readCapture(pcap, dplcat::captureName(s.file), s.ports, s.filter, decoder);
    pcap_close(pcap);
    if (fflush(stdout) != 0 && status == dplcat::exitClean)
        status = dplcat::exitCaptureProblem;
    return status;
}
