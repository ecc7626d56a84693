// SPDX-License-Identifier: Apache-2.0
// A whole capture file (pcap or pcapng) through dplcat's reader, text and
// JSON: whatever the bytes, libpcap's records and the packets in them are
// taken apart without reading past what was captured.
#include "reader.h"

#include <cstdint>
#include <cstdio>

namespace {

void decode(const uint8_t *data, size_t size, dplcat::Decoder &decoder) {
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!file)
        return;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *pcap = pcap_fopen_offline(file, error);
    if (!pcap) {
        fclose(file);
        return;
    }
    dplcat::readCapture(pcap, "fuzz", {10001, 10000}, nullptr, decoder);
    pcap_close(pcap);  // closes the file too
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static dplcat::Decoder text(false);
    static dplcat::Decoder json(true);
    if (size == 0)
        return 0;
    decode(data, size, text);
    decode(data, size, json);
    return 0;
}
