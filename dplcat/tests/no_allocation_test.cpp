// SPDX-License-Identifier: Apache-2.0
// No heap allocation per packet: decoding a capture allocates nothing once
// the first packets have been through, in the text path and the JSON path.
#include "capture_writer.h"
#include "reader.h"
#include "testkit.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

}  // namespace

void *operator new(size_t size) {
    ++allocations;
    if (void *p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

namespace {

using namespace testkit;

class NoAllocation : public SandboxTest {};

// Decodes `path` with standard output going to /dev/null; returns the
// allocations made meanwhile.
long allocationsWhileDecoding(dplcat::Decoder &decoder, const char *path) {
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    pcap_t *pcap = dplcat::openCapture(path);
    long before = allocations;
    int status = pcap ? dplcat::readCapture(pcap, path, {10001, 10000}, nullptr, decoder) : -1;
    long made = allocations - before;
    if (pcap)
        pcap_close(pcap);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    EXPECT_EQ(status, 0);
    return made;
}

TEST_F(NoAllocation, PerPacketInTextAndJson) {
    std::vector<capture::Packet> packets;
    for (const char *hex : {"F1 81 09 00 A8 27 00 00 00 00 00 14 00 00 06", "F3 41 F5 01 02",
                            "F2 81 10 00 A7 02 00 00 00 00 02 04 31 32 33 34 04 35 36 37 38 06",
                            "F1 81 0F 00 A8 48 00 00 00 00 2B 31 35 35 35 30 31 30 30 00"})
        packets.push_back({capture::frame(DLT_EN10MB, {.payload = from_hex(hex)})});
    packets.push_back({capture::frame(DLT_EN10MB, {.destinationPort = 10000, .payload = std::string(50, '\1')})});
    capture::write("/tmp/few.pcap", DLT_EN10MB, packets);
    std::vector<capture::Packet> many;
    for (int i = 0; i < 400; ++i)
        many.insert(many.end(), packets.begin(), packets.end());
    capture::write("/tmp/many.pcap", DLT_EN10MB, many);

    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        dplcat::Decoder decoder(json);
        allocationsWhileDecoding(decoder, "/tmp/few.pcap");  // output buffers and the like, once
        EXPECT_EQ(allocationsWhileDecoding(decoder, "/tmp/many.pcap"), 0);
    }
}

}  // namespace
