// SPDX-License-Identifier: Apache-2.0
// burstgate's command line, settings printout, start-up and records.
#include "bridge_fixture.h"

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace testkit;
using namespace bridge;

namespace {

// Runs burstgate as a process of its own with different command lines and judges it from outside:
// by exit status, output, ports, files and system log records. The tests first arrange what the
// program will meet, such as a taken port or a missing directory, and then start it. As the
// program works at its own pace, they wait for a line, a port or an exit before they compare. One
// text builder supplies the expected settings, so a changed default shows up in several tests.
class Startup : public Bridge {};

// A TCP socket listening on a port of the loopback, closed with the owner.
class unique_listener {
  public:
    // Close-on-exec keeps the socket out of programs started later, so the port is held by the
    // test alone. A failed bind or listen is reported but does not end the test, since a
    // constructor cannot use the ASSERT macros.
    explicit unique_listener(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 1), 0);
    }
    ~unique_listener() { close(fd_); }
    // A copy would close the same descriptor a second time.
    unique_listener(const unique_listener &) = delete;
    unique_listener &operator=(const unique_listener &) = delete;

  private:
    int fd_;
};

// Values come as text because the whole output is compared literally. The lines without a
// parameter are the same in every case here. The result has 12 lines, the number the callers wait
// for, so a setting added here changes that count too.
std::string printout(const std::string &inport, const std::string &outport, const std::string &tcpport,
                     const std::string &bUDP, const std::string &spooldir, const std::string &loglvl) {
    return "baud     = 4800\n"
           "inport   = " + inport + "\n"
           "outport  = " + outport + "\n"
           "tcpport  = " + tcpport + "\n"
           "bTTY     = 0\n"
           "bUDP     = " + bUDP + "\n"
           "bWRITE   = 0\n"
           "eop      = -1\n"
           "esc      = -1\n"
           "ttynode  = (null)\n"
           "spooldir = " + spooldir + "\n"
           "loglvl   = " + loglvl + "\n";
}

TEST_F(Startup, DefaultsArePrintedAndServed) {
    auto p = start_bridge();
    // Output arrives piecemeal; comparing before the twelfth line is there could see only part of
    // it.
    ASSERT_TRUE(p->wait_lines(Stream::out, 12));
    EXPECT_EQ(p->out(), printout("10101", "11101", "11102", "1", "/tmp/sbd", "5"));
    // Two line feeds: one belongs to the message, the other is added when it is written to
    // standard error.
    EXPECT_TRUE(p->wait_for(Stream::err, "tcp_server: tcp_server: starting on port 11102\n\n")) << p->err();
    struct stat st;
    ASSERT_EQ(stat(lock_dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // searchable, so others can see the locks
}

struct OptionCase {
    std::vector<std::string> args;
    std::string expected;
};

TEST_F(Startup, OptionsSetAndToggle) {
    // One -u turns bUDP from 1 to 0 and a second turns it back to 1. Two -d cancel out likewise,
    // so the process stays in the foreground and prints. A level that is no number, such as x,
    // gives 0, and the trailing word "ignored" changes nothing.
    const OptionCase cases[] = {
        {{"-u"}, printout("10101", "11101", "11102", "0", "/tmp/sbd", "5")},
        {{"-u", "-u"}, printout("10101", "11101", "11102", "1", "/tmp/sbd", "5")},
        {{"-i", "2000", "-o", "2001", "-t", "2002", "-l", "/tmp/elsewhere", "-L", "7", "ignored"},
         printout("2000", "2001", "2002", "1", "/tmp/elsewhere", "7")},
        {{"-d", "-d", "-L", "x"}, printout("10101", "11101", "11102", "1", "/tmp/sbd", "0")},
    };
    for (const auto &c : cases) {
        auto p = start("burstgate", c.args);
        EXPECT_TRUE(p->wait_lines(Stream::out, 12));
        EXPECT_EQ(p->out(), c.expected) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(p->running());
        // Several cases use the default ports. A process still holding TCP port 11102 would make
        // the next one exit.
        p->stop();
    }
    // The ports given are the ports served.
    auto p = start("burstgate", {"-i", "2000", "-o", "2001", "-t", "2002"});
    // Port 2001 is not checked because the bridge only sends to it and never binds it.
    EXPECT_TRUE(wait_tcp_listening(2002));
    EXPECT_TRUE(wait_udp_bound(2000));
}

TEST_F(Startup, BadCommandLinesShowUsageWithStatusZero) {
    // The -A values fail for different reasons: a prefix above 32, an empty prefix, a host name,
    // and an address of three parts. The last -i has no value at all.
    const std::vector<std::string> cases[] = {
        {"-i", "0"}, {"-i", "abc"}, {"-o", "0"}, {"-e", "x"}, {"-x"}, {"-i"},
        {"-A", "10.0.0.0/33"}, {"-A", "10.0.0.0/"}, {"-A", "box.local"}, {"-A", "10.0.0/8"},
    };
    const std::string usage = "Usage: burstgate [-u] [-d] [-i in_udp_port] [-o out_udp_port] [-t out_tcp_port] "
                              "[-l spool] [-L log_lvl ] [-A cidr]...\n";
    for (const auto &args : cases) {
        RunResult r = run("burstgate", args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
        // Without this check a shorter output would make the unsigned subtraction below wrap, and
        // substr would throw instead of the test failing cleanly.
        ASSERT_GE(r.err.size(), usage.size());
        // Only the end is compared, so a more specific complaint may come before the usage text.
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage) << r.err;
    }
    EXPECT_FALSE(file_exists(lock_dir));  // nothing was started
}

TEST_F(Startup, DaemonModePrintsNothingAndKeepsServing) {
    auto p = start("burstgate", {"-d"});
    // The process that was started exits with 0 while the service lives on in another one, so the
    // checks below look at ports and files and not at this process.
    EXPECT_EQ(p->wait_exit(), 0);
    // Comes before the two comparisons, so that late output cannot slip past them.
    EXPECT_TRUE(p->wait_output_closed());
    EXPECT_EQ(p->out(), "");
    EXPECT_EQ(p->err(), "");
    EXPECT_TRUE(wait_tcp_listening(tcp_port));
    EXPECT_TRUE(wait_udp_bound(mo_port));
    // The detached daemon still turns datagrams into outbox files.
    UdpSocket sender;
    sender.send_to("127.0.0.1", mo_port, "from afar");
    ASSERT_EQ(wait_outbox(1), std::vector<std::string>{"0000000000.sbd"});
    EXPECT_TRUE(eventually([] { return read_file(outbox + "/0000000000.sbd") == "from afar"; }));
}

TEST_F(Startup, LockDirectory) {
    // One that exists is taken as it is.
    ASSERT_EQ(mkdir(lock_dir.c_str(), 0700), 0);
    auto p = start_bridge();
    EXPECT_TRUE(p->running());
    struct stat st;
    ASSERT_EQ(stat(lock_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    p->stop();

    // One that cannot be made ends the start-up.
    ASSERT_EQ(rmdir(lock_dir.c_str()), 0);
    // Takes mount privileges, and /run has to be a mount point of its own. Nothing here makes it
    // writable again.
    ASSERT_EQ(mount(nullptr, "/run", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    RunResult r = run("burstgate");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "main: Failed to create lock directory /var/run/sbd: Read-only file system\n");
}

TEST_F(Startup, ATakenUdpPortIsReportedAndMtGoesOn) {
    UdpSocket squatter({.port = mo_port});
    auto p = start("burstgate");
    EXPECT_TRUE(p->wait_for(Stream::err, "udp_server: bind to UDP port 10101 failed: Address already in use\n"));
    // Put there only after the bind failure was seen, so its removal from the inbox shows that
    // passes go on without the receiving socket.
    put_mt("0000000001.sbd", "still delivered");
    EXPECT_TRUE(eventually([] { return list_dir(inbox).empty(); }));
    EXPECT_TRUE(p->running());
}

// Clients could never find a listener on a port the system chose instead.
TEST_F(Startup, ATakenTcpPortEndsTheBridge) {
    unique_listener tcp_squatter(tcp_port);
    auto p = start("burstgate");
    EXPECT_EQ(p->wait_exit(), 1);
    // The search for an absent line below means something only once all output is in.
    p->wait_output_closed();
    EXPECT_NE(p->err().find("tcp_server: bind to TCP port 11102 failed: Address already in use\n"), std::string::npos)
        << p->err();
    EXPECT_EQ(p->err().find("tcp_server: starting on port"), std::string::npos) << p->err();
}

TEST_F(Startup, RecordsGoToStandardErrorAndTheSystemLog) {
    ASSERT_EQ(rmdir(outbox.c_str()), 0);  // so that a write fails
    // Level 7 is LOG_DEBUG, which the lock_file record needs; the default of 5 stops at
    // LOG_NOTICE.
    auto p = start_bridge({"-L", "7"});
    UdpSocket sender;
    sender.send_to("127.0.0.1", mo_port, "lost");
    put_mt("0000000001.sbd", "mt");
    ASSERT_TRUE(eventually([] { return list_dir(inbox).empty(); }));

    struct Expected {
        std::string message;
        int severity;
    };
    // The doubled "udp_server: udp_server:" is right: the first comes from the tracing macro, the
    // second from the message text. The 4 bytes are the length of "lost". Some messages end in a
    // line feed of their own and some do not.
    const Expected expected[] = {
        {"tcp_server: tcp_server: starting on port 11102\n", LOG_NOTICE},
        {"udp_server: udp_server: starting inport = 10101 outport = 11101\n", LOG_INFO},
        {"udp_server: udp_server: recv mo sbd 4 bytes\n", LOG_INFO},
        {"sbdwrite: create file /tmp/sbd/outbox/0000000000.sbd.tmp failed: No such file or directory", LOG_ERR},
        {"process_mt_sbd: new file /tmp/sbd/inbox/0000000001.sbd\n", LOG_INFO},
        {"lock_file: name=/var/run/sbd/in.0000000001.sbd.lck", LOG_DEBUG},
    };
    for (const auto &e : expected) {
        // Standard error gets one line feed more than the message has, while the system log record
        // must equal the message exactly.
        EXPECT_TRUE(p->wait_for(Stream::err, e.message + "\n")) << e.message << "\n" << p->err();
        auto record = wait_for_syslog(e.message);
        // Ends the test when there is no record, because the lines below dereference it.
        ASSERT_TRUE(record) << e.message;
        EXPECT_EQ(record->message, e.message);
        EXPECT_EQ(record->severity, e.severity) << e.message;
        EXPECT_EQ(record->facility, LOG_USER);
        EXPECT_EQ(record->ident, "burstgate");
        EXPECT_EQ(record->pid, p->pid());
    }
}

}  // namespace
