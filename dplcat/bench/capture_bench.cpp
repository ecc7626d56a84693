// SPDX-License-Identifier: Apache-2.0
// Decoding a capture file as dplcat does, against the bare libpcap read loop
// over the same file: one DPL datagram per packet, each a primitive of a
// realistic mix and its acknowledgement, printed to /dev/null.
#include "capture_writer.h"
#include "reader.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times two kinds of pass over one generated capture: a loop that only fetches packets, and the
// whole decode as text or as JSON lines. Their difference is what parsing, decoding and printing
// cost. Whichever benchmark runs first has writeCapture() make the file, and later calls reuse it.
// Opening and closing the capture is part of each iteration in both kinds, and both count packets
// as items, so their rates compare directly.
constexpr int packets = 20000;
const char capturePath[] = "/tmp/dplcat-bench.pcap";

// writeCapture() puts the frame type before each entry and the acknowledgement behind it, so
// neither belongs here. Entries are taken in turn: 20000 packets over these 10 make 2000 of each.
const char *const primitives[] = {
    "81 09 00 A8 27 00 00 00 00 00 14 00 00",                                      // IP_CALL_STATUS_IND
    "81 08 00 A8 2D 00 00 01 00 05 00 03",                                         // IP_SIGNAL_LEVEL_CNF
    "81 13 00 A8 05 00 00 00 00 91 00 31 32 33 34 35 36 37 38 39 30 31 00",        // IP_CALL_START_REQ
    "81 11 00 A7 13 00 00 00 0A 00 00 00 00 00 00 00 20 00 00 0A 41",             // RTI (Register)
    "81 10 00 A7 02 00 00 00 00 02 04 31 32 33 34 04 35 36 37 38",                 // IP_CHANGE_PIN_REQ
    "81 0C 00 A7 0C 00 00 00 0C 21 00 4F 4B 0D 0A 00",                             // IP_SS_STATUS_IND
    "81 0F 00 A8 29 00 00 00 00 00 00 00 00 FF 64 00 00 00 01",                    // IP_CLASS_IND
    "81 05 00 14 0F 00 00 02 00",                                                  // SEEM_STATUS_CNF
    "81 0F 00 A8 48 00 00 00 00 2B 31 35 35 35 30 31 30 30 00",                    // caller ID
    "81 05 00 A7 12 00 00 00 00",                                                  // INIT
};

// Each round skips blanks and reads up to two hex digits; %n tells how many characters that took,
// 2 for the first "81" and 3 for a following " 09". The end of the text or a character that is not
// hex ends the loop without an error.
std::string bytesOf(const char *hex) {
    std::string out;
    unsigned byte;
    int used;
    for (const char *p = hex; sscanf(p, " %2x%n", &byte, &used) == 1; p += used)
        out += static_cast<char>(byte);
    return out;
}

void writeCapture() {
    static bool written = false;
    if (written)
        return;
    std::vector<capture::Packet> all;
    for (int i = 0; i < packets; ++i) {
        std::string payload(1, '\xF1');
        payload += bytesOf(primitives[i % std::size(primitives)]);
        payload += '\x06';
        // The last two values rise with `i` and never step back: packet 1234 gets 1797400001 and
        // 234.
        all.push_back({capture::frame(DLT_EN10MB, {.payload = payload}), 0, 1797400000 + i / 1000, i % 1000});
    }
    capture::write(capturePath, DLT_EN10MB, all);
    written = true;
}

// Standard output goes to /dev/null while it lives.
struct Silenced {
    int saved;
    Silenced() {
        // Text still buffered belongs to the real output; unflushed, it would follow descriptor 1
        // to /dev/null.
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Silenced() {
        // The buffer has to drain while descriptor 1 still means /dev/null, or decoded lines would
        // turn up among the benchmark's results.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void bareReadLoop(benchmark::State &state) {
    writeCapture();
    for (auto _ : state) {
        pcap_t *pcap = dplcat::openCapture(capturePath);
        pcap_pkthdr *header;
        const u_char *bytes;
        long sum = 0;
        // A read error ends the loop just as the end of the file does. Adding the last captured
        // byte makes the loop touch every packet's data, and DoNotOptimize keeps the compiler from
        // dropping the sum.
        while (pcap_next_ex(pcap, &header, &bytes) == 1)
            sum += bytes[header->caplen - 1];
        benchmark::DoNotOptimize(sum);
        pcap_close(pcap);
    }
    state.SetItemsProcessed(state.iterations() * packets);
}
BENCHMARK(bareReadLoop)->Unit(benchmark::kMillisecond);

void decodeCapture(benchmark::State &state, bool json) {
    writeCapture();
    // Static, so that building the decoders stays out of the timed loop. Their state carries over
    // from one iteration to the next.
    static dplcat::Decoder text(false);
    static dplcat::Decoder jsonLines(true);
    Silenced silenced;
    for (auto _ : state) {
        pcap_t *pcap = dplcat::openCapture(capturePath);
        int status = dplcat::readCapture(pcap, capturePath, {10001, 10000}, nullptr, json ? jsonLines : text);
        benchmark::DoNotOptimize(status);
        pcap_close(pcap);
    }
    state.SetItemsProcessed(state.iterations() * packets);  // one primitive per packet
}
BENCHMARK_CAPTURE(decodeCapture, text, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeCapture, json, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
