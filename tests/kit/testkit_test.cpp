// SPDX-License-Identifier: Apache-2.0
// The sandbox itself: what every black-box test relies on.
#include "testkit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;

// Exercises the test kit through effects that can be observed from inside the sandbox: files,
// sockets, processes and interfaces. The first two cases belong together, since one leaves files
// behind and the next expects them gone; run alone, the second proves little. The other cases
// cover stray processes, captured streams with exit status, and network namespaces.
class Kit : public SandboxTest {};

TEST_F(Kit, PrivateFilesystemsAndNetwork) {
    // Empty, but for the way back to a checkout that lies below /tmp.
    for (const auto &entry : list_dir("/tmp"))
        EXPECT_EQ(program_path("").rfind("/tmp/" + entry + "/", 0), 0u) << entry;
    write_file("/tmp/mine", "x");
    EXPECT_EQ(list_dir("/sys/class/net"), std::vector<std::string>{"lo"});
    EXPECT_EQ(list_dir("/sys/class/leds"), std::vector<std::string>{});
    write_file("/sys/class/leds/x", "0");
    write_file("/var/lock/LCK..x", "1");
    // Written through /var/lock but looked up in /run/lock, so both paths must lead to the same
    // folder.
    EXPECT_TRUE(file_exists("/run/lock/LCK..x"));
    EXPECT_TRUE(file_exists("/dev/log"));
    EXPECT_EQ(getpid(), 1);

    UdpSocket a, b;
    a.send_to("127.0.0.1", b.port(), "ping");
    auto got = b.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "ping");
    EXPECT_EQ(got->from_port, a.port());
}

TEST_F(Kit, EachCaseStartsClean) {
    // Runs after PrivateFilesystemsAndNetwork when the whole program runs.
    EXPECT_FALSE(file_exists("/sys/class/leds/x"));
    EXPECT_FALSE(file_exists("/tmp/mine"));
    EXPECT_FALSE(file_exists("/var/lock/LCK..x"));
}

TEST_F(Kit, DetachedProcessesAreKilled) {
    // The redirections keep the background sleep from holding the shell's output pipes open for
    // 600 seconds; echo $! hands its process number back.
    auto r = run_command({"sh", "-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $!"});
    ASSERT_EQ(r.status, 0);
    pid_t orphan = std::stoi(r.out);
    // Signal 0 delivers nothing and only tests whether the process exists.
    EXPECT_EQ(kill(orphan, 0), 0);
    kill_strays();
    // A killed process still answers signal 0 until it has been reaped, so the check is repeated.
    EXPECT_TRUE(eventually([&] { return kill(orphan, 0) != 0; }));
}

TEST_F(Kit, OutputStdinAndExitStatus) {
    Process cat("/bin/sh", {"-c", "cat; echo done >&2; exit 3"}, {.stdin_data = "a\nb\n"});
    EXPECT_TRUE(cat.wait_lines(Stream::out, 2));
    EXPECT_TRUE(cat.wait_for(Stream::err, "done"));
    EXPECT_EQ(cat.wait_exit(), 3);
    EXPECT_EQ(cat.out(), "a\nb\n");
}

TEST_F(Kit, BroadcastInterfaceAndNamespaces) {
    add_broadcast_interface("bc0", "198.18.5.1/24");
    auto r = run_command({"ip", "-4", "-o", "addr", "show", "dev", "bc0"});
    EXPECT_NE(r.out.find("198.18.5.1/24 brd 198.18.5.255"), std::string::npos) << r.out;

    add_netns("other");
    auto inside = run_command({"ip", "-o", "link"}, {.netns = "other"});
    EXPECT_EQ(inside.status, 0);
    EXPECT_EQ(inside.out.find("bc0"), std::string::npos);

    UdpSocket listener({.port = 4242});
    EXPECT_TRUE(wait_udp_bound(4242));
    EXPECT_FALSE(udp_port_bound(4243));
}
