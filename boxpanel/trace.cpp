// SPDX-License-Identifier: Apache-2.0
// Decoding into memory: the printers write into a memory stream per datagram.
#include "trace.h"

#include "memory_stream.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>

// Decodes one datagram twice, as text and as JSON, by pointing each printer at its own memory
// stream, then pairs the lines by index. The printers and frame layers outlive the call but the
// streams do not, so the outputs are set anew each time.
std::vector<decoded_line> trace_decoder::take(std::span<const uint8_t> datagram, const sockaddr_in &from,
                                              in_addr to, uint16_t port) {
    std::vector<decoded_line> out;
    memory_stream text, json;
    if (!text.ok() || !json.ok())
        return out;

    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    char destination[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &to, destination, sizeof destination);
    char source_text[INET_ADDRSTRLEN + 8], destination_text[INET_ADDRSTRLEN + 8];
    snprintf(source_text, sizeof source_text, "%s:%u", address, ntohs(from.sin_port));
    // The port is already in host order, unlike sin_port above.
    snprintf(destination_text, sizeof destination_text, "%s:%u", destination, port);

    // One time for both forms of the lines.
    timeval now;
    gettimeofday(&now, nullptr);
    text_printer_.out = text.file();
    text_frames_.pairOut = text.file();
    text_frames_.take(datagram, address, &now);
    json_printer_.out = json.file();
    json_printer_.current = {nullptr, 0, source_text, destination_text};
    json_frames_.take(datagram, address, &now);

    std::vector<std::string> texts = text.lines(), jsons = json.lines();
    // The text lines set the count: with three texts and two JSON lines, the third text gets "{}".
    for (size_t i = 0; i < texts.size(); i++)
        out.push_back({std::move(texts[i]), i < jsons.size() ? std::move(jsons[i]) : std::string("{}")});
    return out;
}
