// SPDX-License-Identifier: Apache-2.0
// The capture loop. Packets that cannot be decoded (cut short by the snap
// length, damaged, first IP fragments) are reported one by one and reading
// goes on; a file that cannot be read on ends the loop. Either makes the
// exit status non-zero.
#include "reader.h"

#include <cstdio>
#include <cstring>

namespace dplcat {

namespace {

bool isStdin(const char *path) { return !path || strcmp(path, "-") == 0; }

}  // namespace

const char *captureName(const char *path) { return isStdin(path) ? "standard input" : path; }

namespace {

void report(const char *name, const char *what) {
    fflush(stdout);  // what was decoded before shows first
    fprintf(stderr, "dplcat: %s: %s\n", name, what);
}

}  // namespace

pcap_t *openCapture(const char *path) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t *pcap = isStdin(path) ? pcap_fopen_offline_with_tstamp_precision(stdin, PCAP_TSTAMP_PRECISION_MICRO, error)
                                 : pcap_open_offline_with_tstamp_precision(path, PCAP_TSTAMP_PRECISION_MICRO, error);
    if (!pcap)
        report(captureName(path), error);
    return pcap;
}

int readCapture(pcap_t *pcap, const char *name, Ports ports, const char *filter, Decoder &decoder) {
    int linkType = pcap_datalink(pcap);
    if (!linkTypeSupported(linkType)) {
        char what[200];
        const char *linkName = pcap_datalink_val_to_name(linkType);
        snprintf(what, sizeof what,
                 "link type %s (%d) is not supported (Ethernet, Linux cooked SLL and SLL2 and raw IP are)",
                 linkName ? linkName : "unknown", linkType);
        report(name, what);
        return exitCaptureProblem;
    }
    if (filter) {
        bpf_program program;
        bool compiled = pcap_compile(pcap, &program, filter, 1, PCAP_NETMASK_UNKNOWN) == 0;
        bool set = compiled && pcap_setfilter(pcap, &program) == 0;
        if (compiled)
            pcap_freecode(&program);
        if (!set) {
            char what[PCAP_ERRBUF_SIZE + 40];
            snprintf(what, sizeof what, "filter: %s", pcap_geterr(pcap));
            report(name, what);
            return exitUsage;
        }
    }

    int status = exitClean;
    unsigned long number = 0;
    Endpoints endpoints;  // kept: most packets come from a sender met before
    for (;;) {
        pcap_pkthdr *header;
        const u_char *bytes;
        int got = pcap_next_ex(pcap, &header, &bytes);
        if (got == PCAP_ERROR_BREAK)
            break;  // the end of the file
        if (got != 1) {
            report(name, pcap_geterr(pcap));
            return exitCaptureProblem;
        }
        ++number;
        UdpDatagram datagram;
        char problem[200];
        PacketKind kind = parsePacket(linkType, {bytes, header->caplen}, header->len, ports, datagram, problem,
                                      sizeof problem);
        if (kind == PacketKind::problem) {
            char what[240];
            snprintf(what, sizeof what, "packet %lu: %s", number, problem);
            report(name, what);
            status = exitCaptureProblem;
            continue;
        }
        if (kind != PacketKind::datagram)
            continue;
        describe(datagram.family, datagram.source, datagram.sourcePort, datagram.destination,
                 datagram.destinationPort, endpoints, decoder.showsPorts());
        timeval time = header->ts;
        decoder.take({datagram.destinationPort == ports.dpl, &time, &endpoints, datagram.payload, number});
    }
    return status;
}

}  // namespace dplcat
