// SPDX-License-Identifier: Apache-2.0
// dplcat as a user runs it: capture files of the simulators' scenarios
// against the monitors' own lines, JSON lines, link types, damaged captures,
// and live decoding beside a monitor.
#include "capture_writer.h"
#include "testkit.h"

#include <csignal>
#include <fstream>
#include <regex>

using namespace testkit;

namespace {

// Runs the dplcat program as a separate process and judges it by exit status, standard output and
// standard error. Recorded scenario captures are decoded and set against what the linkscope
// monitors print while sim-handset plays the same scenarios, against a JSON checker and against a
// Wireshark dissector. Captures for link types and damage are built with the capture helpers,
// written under /tmp and compared with exact text. The last test decodes live traffic beside a
// running monitor. The default ports matter throughout: 10001 carries DPL and 10000 carries
// status.
class Dplcat : public SandboxTest {};

const std::string captures = DPLCAT_CAPTURES;
const std::string scenarios = DPLCAT_SCENARIOS;
const std::string checkJson = DPLCAT_CHECK_JSON;
const std::string compareTshark = DPLCAT_COMPARE_TSHARK;
const std::string dissector = DPLCAT_DISSECTOR;
// Each name stands for two files: a .pcapng under `captures` and a .scn under `scenarios`. A new
// name needs both, since the monitor comparison decodes the one and plays the other.
const char *const scenarioNames[] = {"call", "malformed", "registration", "signal", "sim-pin", "supplementary"};

std::string capturePath(const std::string &name) { return captures + "/" + name + ".pcapng"; }

// Console text with every time text replaced by "T".
std::string withoutTimes(const std::string &text) {
    // The pattern takes a space, digits, a point, exactly six decimals, a colon and a space, so "
    // 1797400000.000001: " becomes " T: ". Text without such a time, a status block for instance,
    // passes through unchanged.
    return std::regex_replace(text, std::regex(" [0-9]+\\.[0-9]{6}: "), " T: ");
}

// Counts newlines, so a last line without one is not counted.
size_t lineCount(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The lines dplcat prints for a capture, only those of one port.
std::string decodedFor(const std::string &path, uint16_t port) {
    // The choice of port is left to the capture filter, so dplcat itself still watches both of its
    // ports. The expectations here do not stop the caller: after a failed run it still gets
    // whatever was printed.
    RunResult r = run("dplcat", {"--filter", "udp dst port " + std::to_string(port), path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// The capture is decoded first because its line counts tell how much output to wait for from the
// monitors. Each port is decoded on its own since each monitor prints only its own kind, while a
// plain dplcat run would interleave the two.
TEST_F(Dplcat, ScenarioCapturesDecodeToTheMonitorsOwnLines) {
    for (const char *name : scenarioNames) {
        SCOPED_TRACE(name);
        std::string dplLines = decodedFor(capturePath(name), 10001);
        std::string statusLines = decodedFor(capturePath(name), 10000);
        // Without this, a capture that decodes to nothing would ask for no monitor lines, and two
        // empty texts would compare equal.
        ASSERT_GT(lineCount(dplLines) + lineCount(statusLines), 0u);

        auto dplMonitor = start("linkscope", {"dpl"});
        auto statusMonitor = start("linkscope", {"udp"});
        // UDP keeps nothing for a port that nobody has bound, so the scenario may start only when
        // both monitors are listening.
        ASSERT_TRUE(wait_udp_bound(10001) && wait_udp_bound(10000));
        RunResult played = run("sim-handset", {scenarios + "/" + name + ".scn"});
        ASSERT_EQ(played.status, 0) << played.err;
        // The header line, then as many lines as the capture gave.
        ASSERT_TRUE(dplMonitor->wait_lines(Stream::out, 1 + lineCount(dplLines))) << dplMonitor->out();
        // No extra line is added here: the status monitor prints no header, and its whole output
        // is compared below.
        ASSERT_TRUE(statusMonitor->wait_lines(Stream::out, lineCount(statusLines))) << statusMonitor->out();
        std::string monitorDpl = dplMonitor->out();
        // Drops the header line up to and including its newline, leaving only decoded lines.
        monitorDpl.erase(0, monitorDpl.find('\n') + 1);
        // The capture holds the times of its recording and the monitor those of this run, so they
        // are blanked on both sides. Status blocks carry no time and are compared as they stand.
        EXPECT_EQ(withoutTimes(dplLines), withoutTimes(monitorDpl));
        EXPECT_EQ(statusLines, statusMonitor->out());
        dplMonitor->stop();
        statusMonitor->stop();
    }
}

TEST_F(Dplcat, CaptureOrderAndTimesAndNoCallerIdFile) {
    RunResult r = run("dplcat", {capturePath("call")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no hex dumps
    std::vector<std::string> lines = split_lines(r.out);
    // Must stop the test when it fails, because lines up to index 7 are read below.
    ASSERT_GE(lines.size(), 8u);
    // DPL lines and status blocks interleave as they were captured.
    EXPECT_EQ(withoutTimes(lines[4]), "   0 [Link OK  , Signal 4, DOWN           ]");
    EXPECT_EQ(withoutTimes(lines[7]), "   4 127.0.0.1 T: RX0 :81,0F,00,A8,48,00,00,00,00,2B,31,35,35,35,30,31,30,30,00");
    EXPECT_FALSE(file_exists("/tmp/callerid"));

    // The time column is the capture's time stamp, as capinfos gives it.
    RunResult first = run_command({"tshark", "-r", capturePath("call"), "-c", "1", "-T", "fields", "-e",
                                   "frame.time_epoch"});
    // Where tshark is not installed or fails, only this comparison is left out; the rest of the
    // test still counts.
    if (first.status == 0) {
        // Keeps the point and six decimals, the precision dplcat prints. With
        // "1797400000.000001000" the point is at index 10, so 17 characters remain:
        // "1797400000.000001".
        std::string epoch = first.out.substr(0, first.out.find('.') + 7);
        EXPECT_NE(lines[0].find(" " + epoch + ": "), std::string::npos) << lines[0] << " / " << epoch;
    }
}

TEST_F(Dplcat, JsonLinesParseAndCarryTheNamedFields) {
    std::string parameters;
    for (const char *name : scenarioNames) {
        RunResult json = run("dplcat", {"--json", capturePath(name)});
        ASSERT_EQ(json.status, 0) << json.err;
        RunResult checked = run_command({"python3", checkJson}, {.stdin_data = json.out});
        ASSERT_EQ(checked.status, 0) << name << ": " << checked.err;
        // The checker reports how many objects it parsed. Matching that with the number of output
        // lines shows that each line holds one object.
        EXPECT_NE(checked.out.find(std::to_string(lineCount(json.out)) + " objects\n"), std::string::npos);
        // Gathered over all scenarios, since an expected parameter need only turn up in one of
        // them.
        parameters += checked.out;
    }
    // The three PIN entries expect asterisks, so a change that lets PIN digits into the JSON
    // output fails here.
    for (const char *expected : {
             "CALLER_ID caller_id=+15550100\n",
             "IP_CALL_STATUS_IND call_state=FULLY ACTIVE\n",
             "IP_CALL_STATUS_IND call_type=VOICE\n",
             "IP_SIGNAL_LEVEL_CNF signal_level=CURRENT LEVEL 4\n",
             "IP_CALL_START_REQ number=0015550123\n",
             "IP_CALL_START_CNF result=BUSY\n",
             "SEEM_STATUS_CNF sim_status=PIN ENABLED, PIN ENTRY REQUIRED\n",
             "IP_CHANGE_PIN_REQ old_pin=****\n",
             "IP_CHANGE_PIN_STATE_REQ pin=****\n",
             "IP_GEN_PIN_SET_REQ entered_pin=****\n",
             "IP_SS_STATUS_IND ss_operation=ACTIVATE\n",
             "INIT address=INIT message for my IP\n",
         })
        EXPECT_NE(parameters.find(expected), std::string::npos) << expected;

    RunResult json = run("dplcat", {"--json", capturePath("call")});
    std::vector<std::string> lines = split_lines(json.out);
    EXPECT_NE(lines[1].find("\"source\":\"127.0.0.1:"), std::string::npos) << lines[1];
    // One unbroken piece of text, so it fixes the order of the keys as well as their values. The
    // source check above ends at the colon and leaves the sender's port open.
    EXPECT_NE(lines[1].find("\"destination\":\"127.0.0.1:10001\",\"kind\":\"dpl\",\"direction\":\"TX0\","
                            "\"frame\":{\"number\":1,\"type\":\"F2\"},\"primitive\":\"IP_SIGNAL_LEVEL_REQ\","),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[4].find("\"kind\":\"status\",\"slot\":0,\"link\":1,\"link_text\":\"Link OK\",\"signal\":4,"
                            "\"call_state\":0,\"call_state_name\":\"DOWN\",\"text1\":\"IDLE\",\"text2\":\"\"}"),
              std::string::npos)
        << lines[4];
}

TEST_F(Dplcat, WiresharkDissectorShowsWhatDplcatPrints) {
    if (run_command({"sh", "-c", "command -v tshark"}).status != 0) {
        // In CI a missing tshark is a failure, so that the comparison cannot drop out unnoticed;
        // elsewhere the test is skipped.
        if (getenv("CI"))
            FAIL() << "tshark is missing (scripts/install-deps installs it)";
        GTEST_SKIP() << "tshark is missing (scripts/install-deps installs it)";
    }
    std::vector<std::string> args = {"python3", compareTshark, program_path("dplcat"), dissector};
    for (const char *name : scenarioNames)
        args.push_back(capturePath(name));
    RunResult r = run_command(args, {}, Duration{120000});
    EXPECT_EQ(r.status, 0) << r.err;
    // The number of packets is left open, but the zero must follow the comma and space directly,
    // so ", 10 differences" does not match.
    EXPECT_NE(r.out.find(" packets compared, 0 differences"), std::string::npos) << r.out;
}

// `vlan` applies only to the frame built from `udp`; the test's two further frames go untagged, so
// the VLAN case mixes both forms in one file.
struct LinkCase {
    const char *what;
    int linkType;
    capture::Udp udp;
    bool vlan = false;
};

TEST_F(Dplcat, LinkTypesAndIpVersions) {
    // Two DPL frames in one datagram: the expected text has a line for "F3 41" and another for "F1
    // 06".
    const std::string payload = from_hex("F3 41 F1 06");
    const LinkCase cases[] = {
        {"Ethernet", DLT_EN10MB, {.payload = payload}},
        {"Ethernet, VLAN", DLT_EN10MB, {.payload = payload}, true},
        {"Linux cooked", DLT_LINUX_SLL, {.payload = payload}},
        {"Linux cooked v2", DLT_LINUX_SLL2, {.payload = payload}},
        {"raw IPv4", DLT_RAW, {.payload = payload}},
        {"IPv4", DLT_IPV4, {.payload = payload}},
        {"raw IPv6", DLT_RAW, {.source = "fd00::2", .destination = "fd00::1", .payload = payload}},
        {"IPv6", DLT_IPV6, {.source = "fd00::2", .destination = "fd00::1", .payload = payload}},
        {"Ethernet, IPv6 hop-by-hop",
         DLT_EN10MB,
         {.source = "fd00::2", .destination = "fd00::1", .payload = payload, .hopByHop = true}},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.what);
        bool v6 = c.udp.source.find(':') != std::string::npos;
        capture::Udp other = c.udp;
        // This packet sits between the two wanted ones. It must add no output, no message and no
        // error status, and the status packet behind it must still be decoded.
        other.destinationPort = 10002;  // not ours
        capture::Udp status = c.udp;
        status.destinationPort = 10000;
        // Each byte is 1, which is why the expected block shows slot 1 and signal 1.
        status.payload = std::string(50, '\1');
        capture::write("/tmp/c.pcap", c.linkType,
                       {{capture::frame(c.linkType, c.udp, c.vlan)}, {capture::frame(c.linkType, other)},
                        {capture::frame(c.linkType, status)}});
        RunResult r = run("dplcat", {"/tmp/c.pcap"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string from = v6 ? "fd00::2" : "198.18.0.2";
        // Can be compared to the last digit because capture::Packet gives every packet the same
        // fixed time unless told otherwise.
        EXPECT_EQ(r.out, "   0 " + from + " 1797400000.000001: RX1 A:41\n"
                         "   1 " + from + " 1797400000.000001: RX0 ACK:06\n"
                         "   1 [Link OK  , Signal 1, DIALING        ]\n\t[\1\1\1\1\1\1\1\1\1\1\1\1\1]\n"
                         "\t[\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1]\n");
        RunResult json = run("dplcat", {"--json", "/tmp/c.pcap"});
        std::string to = v6 ? "[fd00::1]:10001" : "198.18.0.1:10001";
        // In JSON an address is joined to its port, so IPv6 needs brackets to keep the colons
        // apart: "[fd00::2]:40000". The text output shows the bare address.
        EXPECT_NE(json.out.find("\"source\":\"" + (v6 ? "[" + from + "]" : from) + ":40000\",\"destination\":\"" + to),
                  std::string::npos)
            << json.out;
    }
}

// `message` is what must follow "dplcat: /tmp/d.pcap: " on standard error, as the only line there.
struct DamageCase {
    const char *what;
    std::vector<capture::Packet> packets;
    const char *message;
};

TEST_F(Dplcat, DamagedPacketsAreReportedAndTheRestDecoded) {
    const std::string ack = from_hex("F1 06");
    std::string whole = capture::frame(DLT_EN10MB, {.payload = ack});
    // The headers take 14 + 20 + 8 = 42 bytes, so `whole` has 44 with its 2 payload bytes and
    // `longer` has 104 with its 62.
    std::string longer = capture::frame(DLT_EN10MB, {.payload = ack + std::string(60, '\x06')});
    // A packet counts as cut short when its wire length exceeds the captured bytes, and as damaged
    // when the two agree but a length field does not fit. Dropping the last byte of `whole` leaves
    // 43 - 14 = 29 bytes for an IPv4 length of 30. Cutting `longer` at 50 keeps the UDP header, so
    // the port can be named; cutting it at 20 leaves only 6 bytes of the IPv4 header.
    const DamageCase cases[] = {
        {"cut by the snap length", {{longer.substr(0, 50), static_cast<uint32_t>(longer.size())}},
         "packet 1: datagram to port 10001 cut short by the capture (50 of 104 bytes captured)"},
        {"cut in the IP header", {{longer.substr(0, 20), static_cast<uint32_t>(longer.size())}},
         "packet 1: cut short by the capture before the end of its IPv4 header (20 of 104 bytes captured)"},
        {"UDP length past the packet", {{capture::frame(DLT_EN10MB, {.payload = ack, .udpLength = 90})}},
         "packet 1: damaged: UDP length 90, only 10 bytes follow"},
        {"UDP length below its header", {{capture::frame(DLT_EN10MB, {.payload = ack, .udpLength = 4})}},
         "packet 1: damaged: UDP length 4"},
        {"IPv4 length past the packet", {{whole.substr(0, whole.size() - 1)}},
         "packet 1: damaged: IPv4 length 30, only 29 bytes in the packet"},
        {"first IPv4 fragment", {{capture::frame(DLT_EN10MB, {.payload = ack, .firstFragment = true})}},
         "packet 1: first fragment of a datagram to port 10001, not decoded: IP fragments are not reassembled"},
        {"first IPv6 fragment",
         {{capture::frame(DLT_EN10MB, {.source = "fd00::2", .destination = "fd00::1", .payload = ack,
                                       .firstFragment = true})}},
         "packet 1: first fragment of a datagram to port 10001, not decoded: IP fragments are not reassembled"},
        {"Ethernet header cut", {{whole.substr(0, 10)}}, "packet 1: damaged: too short for its Ethernet header"},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<capture::Packet> packets = c.packets;
        packets.push_back({whole});  // decoded all the same
        capture::write("/tmp/d.pcap", DLT_EN10MB, packets);
        RunResult r = run("dplcat", {"/tmp/d.pcap"});
        // The good packet at the end does not clear the status: readCapture keeps it once a packet
        // had a problem.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("dplcat: /tmp/d.pcap: ") + c.message + "\n");
        EXPECT_EQ(r.out, "   0 198.18.0.2 1797400000.000001: RX0 ACK:06\n");
    }
    // Cut by the snap length behind the UDP header of another port's
    // datagram: none of dplcat's business.
    capture::write("/tmp/d.pcap", DLT_EN10MB,
                   {{longer.substr(0, 50), static_cast<uint32_t>(longer.size())},
                    {capture::frame(DLT_EN10MB, {.destinationPort = 53, .payload = ack}).substr(0, 43), 200}});
    // With DPL moved to 20001, neither packet is for a watched port. The second keeps 43 bytes,
    // one more than its headers, so its port 53 can still be read and the cut goes unreported.
    RunResult other = run("dplcat", {"--dpl-port", "20001", "/tmp/d.pcap"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out, "");
}

TEST_F(Dplcat, UnreadableCaptures) {
    std::string call = read_file(capturePath("call"));
    RunResult whole = run("dplcat", {capturePath("call")});
    write_file("/tmp/cut.pcapng", call.substr(0, call.size() * 2 / 3));
    write_file("/tmp/text", "frame ipaddr timestamp\n");
    write_file("/tmp/empty", "");

    RunResult cut = run("dplcat", {"/tmp/cut.pcapng"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("dplcat: /tmp/cut.pcapng: truncated"), std::string::npos) << cut.err;
    // An empty output would pass the prefix comparison below whatever the full decoding is.
    ASSERT_FALSE(cut.out.empty());
    EXPECT_EQ(whole.out.compare(0, cut.out.size(), cut.out), 0) << "what was read stays printed";

    // The first two files exist but are no captures, and /tmp/none is not created at all. All
    // three fail on opening, before any packet is decoded.
    for (const char *path : {"/tmp/text", "/tmp/empty", "/tmp/none"}) {
        SCOPED_TRACE(path);
        RunResult r = run("dplcat", {path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Only the start is checked, because the reason after the path is libpcap's own wording.
        EXPECT_EQ(r.err.rfind(std::string("dplcat: ") + path + ": ", 0), 0u) << r.err;
    }
    RunResult fromStdin = run("dplcat", {}, {.stdin_data = "not a capture"});
    EXPECT_EQ(fromStdin.status, 1);
    EXPECT_EQ(fromStdin.err.rfind("dplcat: standard input: ", 0), 0u) << fromStdin.err;
}

TEST_F(Dplcat, StandardInputFilterPortsAndUsage) {
    std::string call = read_file(capturePath("call"));
    RunResult fromFile = run("dplcat", {capturePath("call")});
    // No argument and "-" both mean standard input, and must decode exactly as the named file
    // does.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-"}}) {
        RunResult r = run("dplcat", args, {.stdin_data = call});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, fromFile.out);
    }
    // Another port watched in place of each of the two.
    RunResult noDpl = run("dplcat", {"--dpl-port", "20001", capturePath("call")});
    EXPECT_EQ(noDpl.status, 0);
    // DPL lines show the sender's address and status blocks do not, so its absence means that no
    // DPL line was printed.
    EXPECT_EQ(noDpl.out.find("127.0.0.1"), std::string::npos);
    EXPECT_NE(noDpl.out.find("   0 [Link OK  , Signal 4, RINGING        ]"), std::string::npos) << noDpl.out;
    RunResult noStatus = run("dplcat", {"--status-port", "20000", capturePath("call")});
    EXPECT_EQ(noStatus.status, 0);
    EXPECT_EQ(noStatus.out.find("[Link"), std::string::npos);
    // Two ways of leaving out the status port, moving it and filtering it away, must give the same
    // text.
    EXPECT_EQ(noStatus.out, decodedFor(capturePath("call"), 10001));

    RunResult badFilter = run("dplcat", {"--filter", "udp port nonsense", capturePath("call")});
    // Status 2 rather than 1: the capture itself opens, and readCapture refuses the filter before
    // it reads a packet.
    EXPECT_EQ(badFilter.status, 2);
    EXPECT_EQ(badFilter.err.rfind("dplcat: " + capturePath("call") + ": filter: ", 0), 0u) << badFilter.err;

    // Port 10000 for DPL is refused because it is already the status port, and live mode takes
    // neither a file nor a filter.
    const std::vector<std::string> bad[] = {{"--dpl-port", "0"}, {"--status-port", "x"}, {"a", "b"},
                                            {"--dpl-port", "10000"}, {"--live", "file"}, {"--live", "--filter", "udp"},
                                            {"--nope"}};
    for (const auto &args : bad) {
        RunResult r = run("dplcat", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: dplcat [--json]"), std::string::npos) << r.err;
    }
}

TEST_F(Dplcat, LiveBesideAMonitorUntilASignal) {
    // Both signals must end live decoding in an orderly way, so each gets a fresh set of
    // processes.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto monitor = start("linkscope", {"dpl"});
        auto live = start("dplcat", {"--live"});
        auto liveJson = start("dplcat", {"--live", "--json"});
        // Three sockets on the DPL port once all have bound.
        ASSERT_TRUE(eventually([] {
            // /proc/net/udp shows ports in hexadecimal, and 10001 is 2711. The count must reach 3,
            // one socket for each process started above; sending earlier could leave one of them
            // without the datagram.
            RunResult r = run_command({"sh", "-c", "grep -c ':2711 ' /proc/net/udp"});
            return r.out == "3\n";
        }));
        ASSERT_TRUE(wait_udp_bound(10000));
        // A broadcast reaches every socket bound to the port, whereas a datagram to a single
        // address would go to just one of the three. The system refuses to send to a broadcast
        // address unless the socket allows it.
        UdpSocket sender({.broadcast = true});
        sender.send_to("127.255.255.255", 10001, from_hex("F1 81 09 00 A8 27 00 00 00 00 00 14 00 00 06"));
        // One datagram gives two lines; the monitor has its header line in addition.
        ASSERT_TRUE(monitor->wait_lines(Stream::out, 3));
        ASSERT_TRUE(live->wait_lines(Stream::out, 2));
        std::string monitorLines = monitor->out();
        EXPECT_EQ(withoutTimes(live->out()), withoutTimes(monitorLines.substr(monitorLines.find('\n') + 1)));
        // Sent only after the text comparison, because the live decoder watches the status port
        // too and would print a block the DPL monitor lacks. The first byte sets the slot, hence
        // slot 2 below.
        sender.send_to("127.255.255.255", 10000, std::string(1, '\2') + std::string(49, 'x'));
        ASSERT_TRUE(liveJson->wait_lines(Stream::out, 3));
        std::vector<std::string> json = split_lines(liveJson->out());
        EXPECT_NE(json[0].find("\"destination\":\"127.255.255.255:10001\""), std::string::npos) << json[0];
        EXPECT_NE(json[1].find("\"call_state\":{\"value\":4,\"text\":\"FULLY ACTIVE\"}"), std::string::npos) << json[1];
        EXPECT_NE(json[2].find("\"kind\":\"status\",\"slot\":2"), std::string::npos) << json[2];

        live->signal(sig);
        liveJson->signal(sig);
        EXPECT_EQ(live->wait_exit(), 0);
        EXPECT_EQ(liveJson->wait_exit(), 0);
        EXPECT_EQ(live->err(), "");
        // Ending dplcat must not disturb a monitor that shares its port.
        EXPECT_TRUE(monitor->running());
        monitor->stop();
    }
}

}  // namespace
