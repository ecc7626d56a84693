// SPDX-License-Identifier: Apache-2.0
// netprobe's command line: usage text, statuses, configuration dump and the
// choice of test.
#include "records.h"

#include <string>
#include <vector>

using namespace testkit;

namespace {

// Runs the netprobe program with different arguments and compares its exit status and standard
// error with whole expected texts. Runs that end by themselves go through run; servers go through
// start, are probed with a datagram once their port is bound, and are stopped. The configuration
// dump contains an address that changes between runs, so outputs pass through without_address
// before they are compared.
const std::string usage =
    "USAGE: netprobe [options] <test> TODO\n"
    "\n"
    "Options\n"
    "    -a, --rhost=host     Remote host address\n"
    "    -p, --rport=n        Report port\n"
    "    -A, --lhost=host     Local host address (default ANY)\n"
    "    -P, --lport=n        Local port\n"
    "    -l, --log-level=host Log level (0-11)\n"
    "    -X, --dump-hex       Dump hex\n"
    "    -i, --indir=dir      Input directory\n"
    "    -o, --outdir=dir     Output directory\n"
    "    -r, --reuseaddr\n"
    "    -b, --broadcast\n"
    "    -h, --help\n"
    "\n"
    "Tests\n"
    "    udp-server\n"
    "    udp-client\n"
    "    tcp-server\n"
    "    tcp-client\n";

// Begins after the address, which without_address removes. Level 5 is LOG_NOTICE.
const std::string default_dump_body =
    " = {\n"
    "    .rhost\t\t '(null)'\n"
    "    .rport\t\t 0\n"
    "    .lhost\t\t '(null)'\n"
    "    .lport\t\t 0\n"
    "    .indir\t\t '/sd/sbd/files'\n"
    "    .outdir\t '/tmp/testout'\n"
    "    .reuseaddr\t 0\n"
    "    .broadcast\t 0\n"
    "    .log.level\t 5\n"
    "    .log.prog_name\t 'netprobe'\n"
    "    .log.syslog\t\t 0\n"
    "    .log.dbg_timestamps\t 1\n"
    "    .log.dbg_src\t 0\n"
    "    .log.dbg_hex\t 0\n"
    "}\n";

// Replaces the record's address in "struct config 0x... = {" by nothing, so
// that whole dumps compare.
std::string without_address(const std::string &err) {
    const std::string head = "struct config 0x";
    size_t at = err.find(head);
    // Runs that end during option parsing print no dump, and their text is returned as it is.
    if (at == std::string::npos)
        return err;
    // Searches from behind "0x" for the space that ends the address, so "struct config 0x55d0 = {"
    // becomes "struct config = {". Text ahead of the dump, such as the usage text, is kept.
    size_t end = err.find(' ', at + head.size());
    return err.substr(0, at) + "struct config" + err.substr(end);
}

// Must stay below default_dump_body: strings in one source file are initialized in the order they
// are defined.
const std::string default_dump = "struct config" + default_dump_body;

}  // namespace

class NetprobeOptions : public SandboxTest {};

TEST_F(NetprobeOptions, UsageAndExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // time stamps and the record's address taken out
    };
    // Help and option errors exit during parsing, before the dump, and getopt prints its own
    // complaint ahead of the usage text. The number of arguments is checked after the dump, so
    // there the usage text comes last. Unknown test names and the tcp tests end with 0 after the
    // dump.
    const Case cases[] = {
        {{"--help"}, 0, usage},
        {{"-?", "udp-server"}, 0, usage},
        {{"-a", "10.0.0.1", "udp-client"}, 0, "netprobe: invalid option -- 'a'\n" + usage},
        {{"udp-client", "--lport"}, 0, "netprobe: option '--lport' requires an argument\n" + usage},
        {{}, 1, default_dump + usage},
        {{"udp-server", "tcp-server"}, 1, default_dump + usage},
        {{"tcp-server"}, 0, default_dump},
        {{"tcp-client"}, 0, default_dump},
        {{"no-such-test"}, 0, default_dump},
    };
    for (const Case &c : cases) {
        RunResult r = run("netprobe", c.args);
        std::string args = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << args;
        EXPECT_EQ(without_address(r.err), c.err) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST_F(NetprobeOptions, DumpShowsEverySetting) {
    // Both forms ask for port 70000, which keeps its low 16 bits: 70000 - 65536 = 4464.
    const std::string set_dump_body =
        " = {\n"
        "    .rhost\t\t '127.0.0.2'\n"
        "    .rport\t\t 4464\n"
        "    .lhost\t\t '127.0.0.1'\n"
        "    .lport\t\t 12\n"
        "    .indir\t\t '/in'\n"
        "    .outdir\t '/out'\n"
        "    .reuseaddr\t 1\n"
        "    .broadcast\t 1\n"
        "    .log.level\t 4\n"
        "    .log.prog_name\t 'netprobe'\n"
        "    .log.syslog\t\t 0\n"
        "    .log.dbg_timestamps\t 1\n"
        "    .log.dbg_src\t 0\n"
        "    .log.dbg_hex\t 1\n"
        "}\n";
    // The same settings in short and long spelling must give the same dump; the hosts have only a
    // long form.
    const std::vector<std::string> forms[] = {
        {"--rhost=127.0.0.2", "-p", "70000", "--lhost=127.0.0.1", "-P", "12", "-i", "/in", "-o", "/out", "-r", "-b",
         "-l", "4", "-X", "tcp-server"},
        {"--rhost", "127.0.0.2", "--rport=70000", "--lhost", "127.0.0.1", "--lport=12", "--indir=/in", "--outdir",
         "/out", "--reuseaddr", "--broadcast", "--log-level=4", "--dump-hex", "TCP-SERVER"},
    };
    for (const auto &args : forms) {
        RunResult r = run("netprobe", args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
        EXPECT_EQ(without_address(r.err), "struct config" + set_dump_body) << testing::PrintToString(args);
    }
}

// -h and -H take an argument, show the usage text and let the run go on; the
// test name is matched without regard to case.
TEST_F(NetprobeOptions, HelpLettersWarnAndTestNamesIgnoreCase) {
    struct Case {
        std::vector<std::string> args;
        uint16_t port;
        // One usage text for each -h or -H, ahead of the dump because parsing finishes first.
        std::string before_dump;
    };
    const Case cases[] = {
        {{"-h", "x", "-P", "7001", "udp-server"}, 7001, usage},
        {{"-H", "x", "-h", "y", "-P", "7002", "udp-server"}, 7002, usage + usage},
        {{"-P", "7003", "UDP-SERVER"}, 7003, ""},
    };
    for (const Case &c : cases) {
        auto server = start("netprobe", c.args);
        // A datagram sent before the port is bound would be lost, and the echo would never come.
        ASSERT_TRUE(wait_udp_bound(c.port)) << server->err();
        UdpSocket peer;
        peer.send_to("127.0.0.1", c.port, "ping");
        auto echo = peer.receive();
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->data, "ping");
        // The echo does not show that the dump has already been captured, so its closing brace is
        // waited for.
        ASSERT_TRUE(server->wait_for(Stream::err, "}\n"));  // the end of the dump
        // 13 is the length of "struct config": the comparison stops there, since the settings
        // differ between cases.
        EXPECT_EQ(without_address(server->err()).substr(0, c.before_dump.size() + 13),
                  c.before_dump + "struct config");
        server->stop();
    }
}

TEST_F(NetprobeOptions, HostNamesAreLookedUp) {
    RunResult r =
        run("netprobe", {"--lhost=localhost", "-l", "7", "-r", "-P", "7004", "-i", "/tmp/none", "udp-client"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(netprobe_test::has_in_order(r.err, {"init_addr: localhost not an IP address, looking up host",
                                                     "bind_a_socket: udp-client bound to 127.0.0.1:7004"}));

    // Below LOG_INFO the look-up is silent.
    r = run("netprobe", {"--rhost=localhost", "tcp-server"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_address(r.err).find("looking up"), std::string::npos);

    // Names under .invalid are reserved and never resolve. Both addresses are resolved before the
    // test name is looked at, so even tcp-server, which otherwise does nothing, ends with 1.
    r = run("netprobe", {"--rhost=no-such-host.invalid", "tcp-server"});
    EXPECT_EQ(r.status, 1);
    // The error text after the colon is not compared.
    EXPECT_NE(r.err.find("init_addr: getaddrinfo('no-such-host.invalid'): "), std::string::npos) << r.err;
}
