// SPDX-License-Identifier: Apache-2.0
// The installed tree at work: a program started from where `cmake --install`
// put it, and a daemon driven by its installed init script.
#include "testkit.h"

#include <sys/mount.h>
#include <sys/wait.h>

using namespace testkit;

namespace {

const std::string root = INSTALL_ROOT;

class Installed : public SandboxTest {};

std::string without_time(const std::string &line) {
    size_t colon = line.find(": ");
    size_t blank = line.rfind(' ', colon);
    return line.substr(0, blank + 1) + "T" + line.substr(colon);
}

TEST_F(Installed, LinkscopeDecodesADatagramAndPublishesTheCallerId) {
    Process monitor(root + INSTALL_BINDIR "/linkscope", {"dpl"});
    ASSERT_TRUE(wait_udp_bound(10001)) << monitor.err();
    UdpSocket sender;
    sender.send_to("127.0.0.1", 10001, from_hex("F1 81 09 00 A8 48 00 00 00 00 35 35 35 00"));
    ASSERT_TRUE(monitor.wait_lines(Stream::out, 2)) << monitor.out() << monitor.err();
    std::vector<std::string> lines = split_lines(monitor.out());
    EXPECT_EQ(lines[0], "frame ipaddr      timestamp          dir msg:raw");
    EXPECT_EQ(without_time(lines[1]), "   0 127.0.0.1 T: RX0 :81,09,00,A8,48,00,00,00,00,35,35,35,00");
    EXPECT_TRUE(eventually([] { return file_exists("/tmp/callerid") && read_file("/tmp/callerid") == "555"; }));
}

// The init script names the daemon by its installed path; inside this test's
// private mount namespace the tree's sbin folder is put in that place.
class InitScript : public Installed {
  protected:
    void SetUp() override {
        Installed::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_EQ(mount((root + INSTALL_SBINDIR).c_str(), INSTALL_SBINDIR, nullptr, MS_BIND, nullptr), 0)
            << "bind " << INSTALL_SBINDIR << ": " << strerror(errno);
    }
    void TearDown() override {
        umount(INSTALL_SBINDIR);
        Installed::TearDown();
    }

    // Runs one action of the script. This test is PID 1 of its namespace, so
    // a daemon whose script has exited is its child: like init, it reaps the
    // daemon when it ends, or the stop would wait for a zombie.
    RunResult action(const std::string &name) {
        Process script(root + INSTALL_SYSCONFDIR "/init.d/statuslamp", {name});
        EXPECT_TRUE(eventually([&] {
            if (daemon > 0 && waitpid(daemon, nullptr, WNOHANG) == daemon)
                daemon = 0;
            return !script.running();
        }));
        // The daemon's streams go to /dev/null: the script's close when it ends.
        EXPECT_TRUE(script.wait_output_closed());
        RunResult result{script.wait_exit().value_or(-1), script.out(), script.err()};
        if (file_exists(pid_file))
            daemon = std::stoi(read_file(pid_file));
        return result;
    }

    const std::string pid_file = "/run/statuslamp.pid";
    pid_t daemon = 0;
};

TEST_F(InitScript, StartsReportsAndStopsStatuslamp) {
    RunResult status = action("status");
    EXPECT_EQ(status.status, 3);
    EXPECT_EQ(status.out, "statuslamp is not running\n");

    RunResult start = action("start");
    ASSERT_EQ(start.status, 0) << start.out << start.err;
    EXPECT_EQ(start.out, "Starting statuslamp\n");
    std::string pid = std::to_string(daemon);
    status = action("status");
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "statuslamp is running (pid " + pid + ")\n");
    EXPECT_EQ(action("start").out, "statuslamp already running (pid " + pid + ")\n");

    // It is the daemon at work: a datagram on its port gives the status file.
    ASSERT_TRUE(wait_udp_bound(10001));
    UdpSocket sender;
    sender.send_to("127.0.0.1", 10001, from_hex("01 AB 10"));
    ASSERT_TRUE(eventually([] { return file_exists("/tmp/kst.status"); }));
    EXPECT_EQ(split_lines(read_file("/tmp/kst.status"))[0], "Data=01,AB,10");

    RunResult stop = action("stop");
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.out, "Stopping statuslamp\n");
    EXPECT_EQ(daemon, 0) << "the daemon did not end";
    EXPECT_FALSE(file_exists(pid_file));
    EXPECT_FALSE(udp_port_bound(10001));
    EXPECT_EQ(action("status").status, 3);
}

TEST_F(InitScript, APidFileLeftBehindIsReportedAndReplaced) {
    write_file(pid_file, "999999\n");  // no such process
    RunResult status = action("status");
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.out, "statuslamp is not running, but /run/statuslamp.pid exists\n");
    daemon = 0;
    ASSERT_EQ(action("restart").status, 0);
    EXPECT_EQ(action("status").status, 0);
    EXPECT_EQ(action("stop").status, 0);
    EXPECT_EQ(daemon, 0) << "the daemon did not end";
}

}  // namespace
