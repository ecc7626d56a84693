// SPDX-License-Identifier: Apache-2.0
// burstgate under load and faults: a flood of MO datagrams beside a hundred
// TCP clients, thousands of connect/disconnect cycles, and a bridge killed
// in the middle of its work and started again.
#include "bridge_fixture.h"
#include "emulation.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

using namespace testkit;
using namespace bridge;

namespace {

class BridgeLoad : public Bridge {
  protected:
    // The contents of the outbox files in place.
    static std::multiset<std::string> outbox_contents() {
        std::multiset<std::string> contents;
        for (const auto &name : published())
            contents.insert(read_file(outbox + "/" + name));
        return contents;
    }
};

// A numbered message whose bytes all depend on its number.
std::string message(const char *kind, int number, size_t size) {
    std::string text = std::string(kind) + " " + std::to_string(number) + " ";
    return text + pattern(size - text.size(), static_cast<char>(number));
}

// A counter of the UDP table in /proc/net/snmp (this network namespace's).
long udp_counter(const std::string &name) {
    std::vector<std::string> lines = split_lines(read_file("/proc/net/snmp"));
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i].rfind("Udp: ", 0) != 0 || lines[i + 1].rfind("Udp: ", 0) != 0)
            continue;
        std::istringstream names(lines[i]), values(lines[i + 1]);
        std::string field, value;
        while (names >> field && values >> value)
            if (field == name)
                return std::stol(value);
    }
    ADD_FAILURE() << "no Udp counter " << name;
    return 0;
}

// One field of /proc/<pid>/status, as a number ("VmRSS" in kB, "Threads").
long status_field(pid_t pid, const std::string &field) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("\n" + field + ":");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size() + 2));
}

size_t open_descriptors(pid_t pid) { return list_dir("/proc/" + std::to_string(pid) + "/fd").size(); }

TEST_F(BridgeLoad, AFloodOfDatagramsBesideAHundredClientsBecomesOneFileEach) {
    constexpr int datagrams = 2000;
    auto p = start_bridge();
    auto clients = connect_clients(*p, 100);

    // InErrors counts every datagram the kernel dropped for this namespace's
    // sockets (a full receive buffer among them); InDatagrams those read.
    long dropped_before = udp_counter("InErrors");
    long read_before = udp_counter("InDatagrams");
    std::multiset<std::string> sent;
    std::thread tcp_senders([&] {
        for (size_t i = 0; i < clients.size(); i++)
            clients[i]->send(message("tcp", static_cast<int>(i), 200));
    });
    UdpSocket sender;
    for (int i = 0; i < datagrams; i++) {
        std::string m = message("udp", i, 100 + static_cast<size_t>(i) % 900);
        sender.send_to("127.0.0.1", mo_port, m);
        sent.insert(m);
    }
    tcp_senders.join();
    for (size_t i = 0; i < clients.size(); i++)
        sent.insert(message("tcp", static_cast<int>(i), 200));

    // Every datagram the socket took becomes a file.
    ASSERT_TRUE(eventually([&] {
        return udp_counter("InDatagrams") - read_before + udp_counter("InErrors") - dropped_before >= datagrams;
    }));
    long dropped = udp_counter("InErrors") - dropped_before;
    size_t expected = static_cast<size_t>(datagrams - dropped) + clients.size();
    std::vector<std::string> names = wait_outbox(expected);
    EXPECT_EQ(names.size(), expected) << dropped << " dropped by the kernel";
    std::multiset<std::string> stored = outbox_contents();
    EXPECT_EQ(stored.size(), expected);
    // Each file holds exactly one message that was sent, and none twice.
    std::set<std::string> distinct(stored.begin(), stored.end());
    EXPECT_EQ(distinct.size(), stored.size());
    for (const auto &content : distinct)
        EXPECT_TRUE(sent.count(content) == 1) << content.substr(0, 12);
    printf("%d datagrams, %ld dropped by the kernel, %zu files\n", datagrams, dropped, stored.size());
}

TEST_F(BridgeLoad, ThousandsOfConnectionsLeaveNoDescriptorsThreadsOrMemoryBehind) {
    SKIP_UNDER_EMULATOR("/proc/<pid>/status counts qemu-user's own RCU thread and its translation "
                        "cache, so Threads and VmRSS do not show the program's threads and memory");
    constexpr int warm_up = 200;
    constexpr int cycles = 2000;
    // Freed memory is reused at once, so that growth would show.
    auto p = start("burstgate", {},
                   {.env = {asan_options_with("quarantine_size_mb=0:thread_local_quarantine_size_kb=0")}});
    ASSERT_TRUE(wait_tcp_listening(tcp_port)) << p->err();
    // In groups smaller than the listen backlog, each group let go before
    // the next, so that no connection attempt waits for a retry.
    size_t done = 0;
    auto cycle = [&](int count) {
        for (int i = 0; i < count; i += 4) {
            std::vector<std::unique_ptr<TcpConnection>> group;
            for (int j = 0; j < 4; j++)
                group.push_back(TcpConnection::connect("127.0.0.1", tcp_port));
            group.clear();
            done += 4;
            if (!eventually([&] { return count_in_err(*p, "tcp_client: tcp_client: stopping") >= done; }))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(cycle(warm_up));
    size_t fds = open_descriptors(p->pid());
    // The main thread, udp_server and tcp_server; client threads end with
    // their connections.
    constexpr long idle_threads = 3;
    EXPECT_TRUE(eventually([&] { return status_field(p->pid(), "Threads") == idle_threads; }));
    long rss = status_field(p->pid(), "VmRSS");

    ASSERT_TRUE(cycle(cycles));
    EXPECT_EQ(open_descriptors(p->pid()), fds);
    EXPECT_TRUE(eventually([&] { return status_field(p->pid(), "Threads") == idle_threads; }));
    // The sanitizers' runtime keeps caches per thread that come and go with
    // how many client threads ran at once (0.5 MB to 11 MB were seen), so
    // only a leak of a buffer or stack per connection (32 kB or more) shows
    // for certain here.
    long grown = status_field(p->pid(), "VmRSS") - rss;
    EXPECT_LT(grown, 64 * 1024) << "kB after " << cycles << " connections";
    printf("%d connections: %zu descriptors, resident memory grew by %ld kB\n", cycles, fds, grown);
}

TEST_F(BridgeLoad, AKilledBridgeLosesNoInboxFileAndOverwritesNoOutboxFile) {
    constexpr int mt_files = 300;
    constexpr int mo_messages = 200;
    add_broadcast_interface("bc0", "198.18.5.1/24");
    std::map<std::string, std::string> mt;
    for (int i = 0; i < mt_files; i++) {
        char name[32];
        snprintf(name, sizeof name, "%010d.sbd", i);
        mt[name] = message("mt", i, 200);
        put_mt(name, mt[name]);
    }
    // Whatever goes out on the MT port, collected as it comes.
    UdpSocket listener({.port = mt_port});
    int room = 8 << 20;  // every copy fits, however late the collector reads
    ASSERT_EQ(setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room), 0);
    std::mutex mutex;
    std::set<std::string> broadcast;
    std::atomic<bool> listening{true};
    std::thread collector([&] {
        while (listening)
            if (auto got = listener.receive(Duration{50})) {
                std::lock_guard lock(mutex);
                broadcast.insert(got->data);
            }
    });
    auto all_out_or_waiting = [&] {
        std::lock_guard lock(mutex);
        return std::all_of(mt.begin(), mt.end(), [&](const auto &file) {
            return broadcast.count(file.second) == 1 || file_exists(inbox + "/" + file.first);
        });
    };

    // Killed in the middle of both: once MT messages go out and MO files
    // come in.
    auto p = start_bridge();
    UdpSocket sender;
    std::thread mo([&] {
        for (int i = 0; i < mo_messages; i++)
            sender.send_to("127.0.0.1", mo_port, message("mo", i, 300));
    });
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return broadcast.size() >= 10 && !published().empty();
    })) << p->err();
    p->signal(SIGKILL);
    p->wait_exit();
    mo.join();
    size_t waiting = list_dir(inbox).size();
    // Nothing lost: each file went out or is still waiting.
    EXPECT_TRUE(eventually(all_out_or_waiting))
        << list_dir(inbox).size() << " waiting, " << udp_counter("InErrors") << " datagrams dropped\n" << p->err();
    std::map<std::string, std::string> before;
    for (const auto &name : published())
        before[name] = read_file(outbox + "/" + name);

    // Reader locks the killed bridge left behind hold their files back until
    // they are stale; make them so.
    for (const auto &lock : list_dir(lock_dir)) {
        timeval old[2] = {{time(nullptr) - 700, 0}, {time(nullptr) - 700, 0}};
        utimes((lock_dir + "/" + lock).c_str(), old);
    }
    auto again = start_bridge();
    for (int i = 0; i < 20; i++)
        sender.send_to("127.0.0.1", mo_port, message("after", i, 300));
    EXPECT_TRUE(eventually([] { return list_dir(inbox).empty(); }, Duration{20000})) << list_dir(inbox).size();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return std::all_of(mt.begin(), mt.end(), [&](const auto &file) { return broadcast.count(file.second); });
    })) << "not every MT file went out";
    listening = false;
    collector.join();

    // Files written before the kill keep their bytes; new ones come beside them.
    wait_outbox(before.size() + 20);
    for (const auto &[name, content] : before)
        EXPECT_EQ(read_file(outbox + "/" + name), content) << name;
    std::multiset<std::string> stored = outbox_contents();
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(stored.count(message("after", i, 300)), 1u) << i;
    printf("killed with %zu of %d MT files waiting and %zu MO files written\n", waiting, mt_files, before.size());
}

}  // namespace
