// SPDX-License-Identifier: Apache-2.0
#include "tunnel_support.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testkit;

namespace ferry {

// Builds the two-ended tunnel the tests run on, and the packets they put into it. start_link
// prepares both network namespaces before an interface exists in them, starts a pktferry in each
// through start_ferry, and last the copier that joins their spool directories. Checks are gtest
// assertions, which end at most the helper they stand in, so a caller carries on after a failure.
void must_run(const std::vector<std::string> &argv, const std::string &netns) {
    auto result = run_command(argv, {.netns = netns});
    // argv needs at least two elements, because the failure message names the first two.
    ASSERT_EQ(result.status, 0) << argv[0] << " " << argv[1] << ": " << result.err;
}

void disable_ipv6(const std::string &netns) {
    // /proc/sys/net shows the network namespace of the thread that opens it.
    auto disable = [] {
        // "default" is what interfaces created later start from, so this has to run before
        // pktferry creates its interface, as start_link does.
        for (const char *conf : {"all", "default"})
            write_file(std::string("/proc/sys/net/ipv6/conf/") + conf + "/disable_ipv6", "1");
    };
    if (netns.empty())
        disable();
    else
        in_netns(netns, disable);
}

void bring_up(const std::string &ifname, const std::string &local, const std::string &peer,
              const std::string &netns) {
    must_run({"ip", "addr", "add", local, "peer", peer, "dev", ifname}, netns);
    must_run({"ip", "link", "set", ifname, "up"}, netns);
}

namespace {

// One's complement of the one's complement sum of big-endian 16-bit words, returned in host order,
// so the caller applies htons. The bytes 45 00 00 1c sum to 0x451c and give 0xbae3.
uint16_t checksum(const unsigned char *data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (len % 2)
        sum += static_cast<uint32_t>(data[len - 1] << 8);
    // Folding can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace

std::string udp_packet(const std::string &src, uint16_t sport, const std::string &dst, uint16_t dport,
                       const std::string &payload, size_t total_size) {
    size_t headers = sizeof(iphdr) + sizeof(udphdr);
    // A total_size below headers plus payload has no effect, so the payload is never cut: "hi"
    // with total_size 0 gives 20 + 8 + 2 = 30 bytes. The zero fill also supplies the header fields
    // not set below.
    std::string packet(std::max(total_size, headers + payload.size()), '\0');
    // Each padding byte holds the low eight bits of its own offset; after a 5-byte payload the
    // first is 0x21, at offset 33.
    for (size_t i = headers + payload.size(); i < packet.size(); i++)
        packet[i] = static_cast<char>(i);
    packet.replace(headers, payload.size(), payload);

    auto *ip = reinterpret_cast<iphdr *>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
    ip->id = htons(0x1234);
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    inet_pton(AF_INET, src.c_str(), &ip->saddr);
    inet_pton(AF_INET, dst.c_str(), &ip->daddr);
    // Computed while the check field is still zero and after the other fields are set; a later
    // change to the IP header would make it wrong.
    ip->check = htons(checksum(reinterpret_cast<unsigned char *>(packet.data()), sizeof(iphdr)));

    auto *udp = reinterpret_cast<udphdr *>(packet.data() + sizeof(iphdr));
    udp->source = htons(sport);
    udp->dest = htons(dport);
    // The padding counts as UDP data, so a receiver gets it after the payload.
    udp->len = htons(static_cast<uint16_t>(packet.size() - sizeof(iphdr)));
    return packet;
}

void in_netns(const std::string &netns, const std::function<void()> &body) {
    // setns moves only the calling thread, so the test's own thread keeps its namespace. A failed
    // assertion returns from the lambda without running body.
    std::thread worker([&] {
        int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << netns;
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << netns;
        close(fd);
        body();
    });
    worker.join();
}

Ferry start_ferry(const std::string &root, const std::string &ifname, const std::string &local,
                  const std::string &peer, const std::string &netns, const std::string &level) {
    Ferry ferry{root, nullptr};
    mkdir(root.c_str(), 0755);
    mkdir(ferry.server().c_str(), 0755);
    mkdir(ferry.client().c_str(), 0755);
    ferry.process = start("pktferry",
                          {"-i", ifname, "-s", ferry.server(), "-c", ferry.client(), "-l", ferry.locks(), "-x", level},
                          {.netns = netns});
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. The wait
    // comes before bring_up because the ip commands need the interface to exist.
    EXPECT_TRUE(ferry.process->wait_for(Stream::err, "main:  Starting up tunnel " + ifname + "\n"))
        << ferry.process->err();
    bring_up(ifname, local, peer, netns);
    return ferry;
}

Link start_link() {
    Link link;
    for (const char *side : {"west", "east"}) {
        add_netns(side);
        disable_ipv6(side);
    }
    // Both ends can be called ferry0, since interface names are separate in each namespace.
    link.west = start_ferry("/tmp/west", "ferry0", west_addr, east_addr, "west");
    link.east = start_ferry("/tmp/east", "ferry0", east_addr, west_addr, "east");
    link.copier = std::make_unique<Process>(
        helper_path("spool_copier"),
        std::vector<std::string>{"-p", "5", link.west.server() + ":" + link.east.client(),
                                 link.east.server() + ":" + link.west.client()});
    return link;
}

void publish_dir(const std::string &dir, const std::string &onto) {
    // rename replaces a directory only if it is empty, and both paths must lie on one file system.
    ASSERT_EQ(rename(dir.c_str(), onto.c_str()), 0) << dir << " -> " << onto;
}

size_t occurrences(const std::string &text, const std::string &needle) {
    size_t count = 0;
    // The search resumes behind each match, so "aa" occurs once in "aaa". needle must not be
    // empty, or the position would never advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        count++;
    return count;
}

}  // namespace ferry
