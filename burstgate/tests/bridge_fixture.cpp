// SPDX-License-Identifier: Apache-2.0
// Shared set-up for the burstgate black-box tests.
#include "bridge_fixture.h"

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bridge {

using namespace testkit;

void Bridge::SetUp() {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    // The spool comes first because mkdir does not create missing parents.
    for (const auto &dir : {spool, inbox, outbox, spool + "/stage"})
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
}

// Each "-u" flips the expectation, so a second one makes the MO port awaited again. A failed wait
// is recorded but the process is still returned.
std::unique_ptr<Process> Bridge::start_bridge(std::vector<std::string> args) {
    bool receiving = true;
    for (const auto &a : args)
        if (a == "-u")
            receiving = !receiving;
    auto p = start("burstgate", std::move(args));
    EXPECT_TRUE(wait_tcp_listening(tcp_port)) << p->err();
    if (receiving) {
        EXPECT_TRUE(wait_udp_bound(mo_port)) << p->err();
    }
    return p;
}

// The file is written whole in the stage directory and then renamed, so a pass over the inbox
// cannot read it half written.
void Bridge::put_mt(const std::string &name, const std::string &data) {
    std::string staged = spool + "/stage/" + name;
    write_file(staged, data);
    ASSERT_EQ(rename(staged.c_str(), (inbox + "/" + name).c_str()), 0) << name;
}

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t Bridge::count_in_err(const Process &p, const std::string &needle) {
    std::string text = p.err();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

// Counts start records since the program began, so clients that have left still count. Each record
// is written by the client's own thread, which starts only after the table has taken the slot.
bool Bridge::wait_clients_started(const Process &p, size_t count) {
    return eventually([&] { return count_in_err(p, "tcp_client: tcp_client: starting") >= count; });
}

// Ten clients connect as four, four and two. The wait compares against this call's clients only,
// so it holds back properly only if none connected to this process before.
std::vector<std::unique_ptr<TcpConnection>> Bridge::connect_clients(const Process &p, size_t count) {
    std::vector<std::unique_ptr<TcpConnection>> clients;
    while (clients.size() < count) {
        for (int i = 0; i < 4 && clients.size() < count; i++)
            clients.push_back(TcpConnection::connect("127.0.0.1", tcp_port));
        EXPECT_TRUE(wait_clients_started(p, clients.size()));
    }
    return clients;
}

std::vector<std::string> Bridge::published() {
    std::vector<std::string> names = list_dir(outbox);
    std::erase_if(names, [](const std::string &name) { return name.ends_with(".tmp"); });
    return names;
}

// When the wait runs out, the names last seen are returned, so callers must check the size; there
// may also be more than `count`.
std::vector<std::string> Bridge::wait_outbox(size_t count) {
    std::vector<std::string> names;
    eventually([&] {
        names = published();
        return names.size() >= count;
    });
    return names;
}

// Each byte is 7 above the one before, modulo 256: seed 'a' gives "aho". The sequence repeats
// after 256 bytes.
std::string pattern(size_t size, char seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>(seed + i * 7);
    return data;
}

std::unique_ptr<UdpSocket> peer_on_the_wire() {
    add_broadcast_interface("bc0", "198.18.5.1/24");
    add_netns("peer");
    // The address is set after the move because an interface loses its addresses when it changes
    // namespace.
    for (const auto &cmd : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "bc0p", "netns", "peer"},
             {"ip", "-n", "peer", "addr", "add", "198.18.5.2/24", "brd", "+", "dev", "bc0p"},
             {"ip", "-n", "peer", "link", "set", "bc0p", "up"}}) {
        RunResult r = run_command(cmd);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // A thread can join another network namespace on its own; the socket it
    // makes there stays there.
    std::unique_ptr<UdpSocket> socket;
    // Joining at once keeps the captured reference valid and leaves the calling thread in its own
    // namespace. If open or setns fails, the socket stays null and the caller receives that null.
    std::thread([&] {
        int ns = open("/run/netns/peer", O_RDONLY | O_CLOEXEC);
        if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
            socket = std::make_unique<UdpSocket>(UdpSocket::Options{.port = mt_port});
        if (ns >= 0)
            close(ns);
    }).join();
    EXPECT_TRUE(socket) << "no socket in the peer namespace";
    return socket;
}

}  // namespace bridge
