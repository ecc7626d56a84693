// SPDX-License-Identifier: Apache-2.0
// sim-transceiver as a driver sees it: AT exchanges on its pseudo-terminals,
// sessions across the simulated network, and the faults of its control socket.
#include "testkit.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace testkit;

namespace {

// The tests also spell these IMEIs out in their --tty and --route options, record paths and fault
// table. Changing a constant alone would make its control commands answer "error unknown imei".
constexpr const char *imei_a = "300000000000001";
constexpr const char *imei_b = "300000000000002";
// start_sim hands this path to the simulator and control() connects to it, so both ends have to
// use the same string.
constexpr const char *control_path = "/tmp/xcvr.ctl";

// Fixture owning one simulator process. A test starts it with start_sim, talks to it through
// open_tty and exchange, and injects faults through control(). TearDown then stops it and demands
// exit status 0, so a test that leaves sim_ set also checks an orderly shutdown.
class Transceiver : public SandboxTest {
  protected:
    // Starts the simulator with the ttys (PATH=IMEI[,flag...]) and `more` options.
    void start_sim(std::vector<std::string> ttys, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--control", control_path};
        args.insert(args.end(), more.begin(), more.end());
        for (const std::string &tty : ttys) {
            args.push_back("--tty");
            args.push_back(tty);
        }
        sim_ = start("sim-transceiver", args);
        // The ttys and the control socket are used right after this call, so it waits for the line
        // the simulator prints once it is up. A simulator that gives up instead has its stderr
        // shown in the failure.
        ASSERT_TRUE(sim_->wait_for(Stream::out, "ready\n")) << sim_->err();
    }

    void TearDown() override {
        // sim_ is null when a test never started a simulator or has already stopped and reset it.
        // The process is stopped before the base class does its own teardown.
        if (sim_) {
            EXPECT_EQ(sim_->stop(), 0) << sim_->err();
        }
        SandboxTest::TearDown();
    }

    std::unique_ptr<Process> sim_;
};

// The slave end opened and set raw, as a driver does.
int open_tty(const std::string &path) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios tio;
    tcgetattr(fd, &tio);
    // Without raw mode the line discipline would turn CR into NL on input, hold back bytes until a
    // line ends, and echo the simulator's output back to it. The byte-exact comparisons below
    // would then fail.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Reads until `count` bytes came or the time is up.
std::string read_bytes(int fd, size_t count, Duration timeout = Duration{3000}) {
    // On a time-out, hang-up or error the bytes read so far are returned. Callers compare the
    // result with the full text they expect, so a short read shows up as a mismatch.
    std::string got;
    // The end is fixed once and the remaining time worked out anew on each pass, so bytes
    // trickling in cannot stretch the wait beyond the time-out.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1)
            break;
        char buf[256];
        // Asks for no more than is still missing. Whatever follows stays in the tty for the next
        // call, which lets a test read a reply and a later SBDRING separately.
        ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Sends `command` and reads as many bytes as `expected` holds.
std::string exchange(int fd, std::string_view command, std::string_view expected) {
    // Surplus output is not noticed here. It stays unread and spoils the comparison of the next
    // exchange on the same tty. An empty `expected` returns at once without reading.
    EXPECT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    return read_bytes(fd, expected.size());
}

// Sends one control command over a connection of its own and returns the reply line without its
// newline. A failed connect gives a text that matches no real reply, so the caller's comparison
// fails.
std::string control(const std::string &line) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control_path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return "(no connection)";
    }
    std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
        // The length of the reply is not known beforehand, so it is read byte by byte up to the
        // newline. The time-out applies to each byte, not to the whole line.
        std::string more = read_bytes(fd, 1);
        if (more.empty())
            break;
        reply += more;
    }
    close(fd);
    // If the newline never came, find gives npos and substr returns all that arrived.
    return reply.substr(0, reply.find('\n'));
}

// The binary form of a message for +SBDWB or from +SBDRB: bytes, then the
// low 16 bits of their sum, high byte first.
std::string with_checksum(std::string_view data) {
    // For "hello" the sum is 104+101+108+108+111 = 532 = 0x0214, so the bytes 02 14 are appended.
    unsigned sum = 0;
    // Taken as unsigned char, because a plain char may be signed and would then subtract for bytes
    // from 0x80 up.
    for (unsigned char c : data)
        sum += c;
    std::string out(data);
    out += static_cast<char>((sum >> 8) & 0xff);
    out += static_cast<char>(sum & 0xff);
    return out;
}

// What +SBDRB sends before its OK: the message length in two bytes, high byte first, then the
// message and its checksum. For "hello" that is 00 05, the five letters and 02 14, nine bytes in
// all. The length is not part of the checksum.
std::string sbdrb_reply(std::string_view data) {
    std::string out;
    out += static_cast<char>(data.size() >> 8);
    out += static_cast<char>(data.size() & 0xff);
    return out + with_checksum(data);
}

// One row of a dialogue: what is written to which tty, and the exact bytes to come back, including
// the echo where it is on.
struct Exchange {
    int tty;  // index into the ttys started
    const char *send;
    std::string expect;
};

// Five ttys with different flags run side by side, so that echo, numeric codes, spacing and the
// smaller command set of the core model are checked against each other.
TEST_F(Transceiver, AnswersInTheFramingOfEachModel) {
    start_sim({"/tmp/plain=300000000000001", "/tmp/noecho=300000000000002,noecho",
               "/tmp/numeric=300000000000003,numeric", "/tmp/nospace=300000000000004,nospace",
               "/tmp/core=300000000000005,core,noecho"});
    // In the order of the start_sim list. Exchange::tty indexes both this array and fds, so all
    // three have to change together.
    const char *paths[] = {"/tmp/plain", "/tmp/noecho", "/tmp/numeric", "/tmp/nospace", "/tmp/core"};
    int fds[5];
    for (int i = 0; i < 5; i++)
        ASSERT_GE(fds[i] = open_tty(paths[i]), 0) << paths[i];
    // The order of the rows matters, because settings last on each tty: the echo is gone only
    // after the ATE0 row, whose own line is still echoed. ATQ1 expects nothing, and a stray reply
    // to it would show up in the row after it. The core tty answers ERROR to commands marked false
    // in the simulator's command table.
    const Exchange table[] = {
        {0, "AT\r", "AT\r\r\nOK\r\n"},
        {0, "AT+CGSN\r", "AT+CGSN\r\r\n300000000000001\r\n\r\nOK\r\n"},
        {0, "ATE0V1\r", "ATE0V1\r\r\nERROR\r\n"},  // one command per line
        {0, "AT+NOPE\r", "AT+NOPE\r\r\nERROR\r\n"},
        {0, "\n AT+SBDS\r", "\n AT+SBDS\r\r\n+SBDS: 0, 0, 0, 0\r\n\r\nOK\r\n"},
        {0, "ATE0\r", "ATE0\r\r\nOK\r\n"},
        {0, "ATQ1\r", ""},
        {0, "AT+CGSN\r", "\r\n300000000000001\r\n"},
        {0, "ATQ0\r", "\r\nOK\r\n"},
        {1, "AT\r", "\r\nOK\r\n"},
        {1, "AT+CSQ\r", "\r\n+CSQ: 5\r\n\r\nOK\r\n"},
        {2, "AT\r", "AT\r0\r"},
        {2, "AT+SBDD2\r", "AT+SBDD2\r0\r\n0\r"},
        {2, "ATX\r", "ATX\r4\r"},
        {2, "ATV1\r", "ATV1\r\r\nOK\r\n"},
        {3, "AT+SBDLOE\r", "AT+SBDLOE\r\r\n+SBDLOE:0,0\r\n\r\nOK\r\n"},
        {3, "AT+SBDIX\r", "AT+SBDIX\r\r\n+SBDIX:0,0,0,0,0,0\r\n\r\nOK\r\n"},
        {4, "AT+CSQ\r", "\r\nERROR\r\n"},
        {4, "AT+SBDS\r", "\r\nERROR\r\n"},
        {4, "AT+SBDST=60\r", "\r\nERROR\r\n"},
        {4, "AT+SBDLOE\r", "\r\nERROR\r\n"},
        {4, "AT+SBDMTA=1\r", "\r\nOK\r\n"},
        {4, "AT+CIER=1,1,1,0\r", "\r\nOK\r\n\r\n+CIEV: 0, 5\r\n\r\n+CIEV: 1, 1\r\n"},
        {4, "AT&K0\r", "\r\nOK\r\n"},
        {4, "AT&D0\r", "\r\nOK\r\n"},
    };
    for (const Exchange &e : table)
        EXPECT_EQ(exchange(fds[e.tty], e.send, e.expect), e.expect) << paths[e.tty] << " " << e.send;
    for (int fd : fds)
        close(fd);
}

// Covers the four result codes of +SBDWB: 0 stored, 1 timed out, 2 wrong checksum, 3 size not
// allowed. It then shows that the failed writes left the stored message alone.
TEST_F(Transceiver, WritesTheMoBufferOnlyWithTheRightSizeAndChecksum) {
    // At 60 times the speed the write time-out is one second.
    start_sim({"/tmp/a=300000000000001,noecho,max=8"}, {"--time-scale", "60"});
    int fd = open_tty("/tmp/a");
    ASSERT_GE(fd, 0);
    const std::string ready = "\r\nREADY\r\n";
    auto result = [](const char *code) { return std::string("\r\n") + code + "\r\n\r\nOK\r\n"; };
    EXPECT_EQ(exchange(fd, "AT+SBDWB=5\r", ready), ready);
    EXPECT_EQ(exchange(fd, with_checksum("hello"), result("0")), result("0"));
    // "world" sums to 552 = 0x0228, so 02 14 is wrong for it. Size 9 is over the max=8 given
    // above, and 0 is under the minimum of one byte. "wor" supplies three of the seven bytes
    // awaited, so only the deadline ends that write.
    struct {
        const char *command;
        std::string data;  // sent after READY, if any
        const char *code;
    } const writes[] = {
        {"AT+SBDWB=5\r", "world\x02\x14", "2"},  // the checksum of "hello"
        {"AT+SBDWB=9\r", "", "3"},
        {"AT+SBDWB=0\r", "", "3"},
        {"AT+SBDWB=5\r", "wor", "1"},  // cut short: time-out
    };
    for (const auto &w : writes) {
        // A refused size is answered at once with its code and OK, without READY. Only the rows
        // with data go on to the second exchange.
        std::string expect = w.data.empty() ? result(w.code) : ready;
        EXPECT_EQ(exchange(fd, w.command, expect), expect) << w.command;
        if (!w.data.empty()) {
            EXPECT_EQ(exchange(fd, w.data, result(w.code)), result(w.code)) << w.command;
        }
    }
    // The buffer still holds the one good message.
    std::string copied = "\r\nSBDTC: Outbound SBD Copied to Inbound SBD: size = 5\r\n\r\nOK\r\n";
    // +SBDTC copies the MO buffer into the MT buffer, where +SBDRB can read it. Size 5 and the
    // text "hello" together prove which message survived.
    EXPECT_EQ(exchange(fd, "AT+SBDTC\r", copied), copied);
    std::string read = sbdrb_reply("hello") + "\r\nOK\r\n";
    EXPECT_EQ(exchange(fd, "AT+SBDRB\r", read), read);
    // A write and the next command in one burst are both taken.
    std::string burst = "AT+SBDWB=2\r";
    EXPECT_EQ(exchange(fd, burst, ready), ready);
    std::string two = result("0") + "\r\n+SBDS: 1, 0, 1, 0\r\n\r\nOK\r\n";
    // The first four bytes, "hi" and its checksum, complete the write, and the rest has to be
    // taken as a command line. +SBDS shows both buffers filled, the MT one by the earlier +SBDTC,
    // and both sequence numbers at 0 because no session has run.
    EXPECT_EQ(exchange(fd, with_checksum("hi") + "AT+SBDS\r", two), two);
    close(fd);
}

// Follows messages from one transceiver to the other through the simulated network: queue order,
// ring alerts, sequence numbers, recorded files and the final counters. Later steps rely on the
// numbers left by earlier ones.
TEST_F(Transceiver, RoutesAnMoMessageIntoTheOtherTransceiversMtBuffer) {
    mkdir("/tmp/rec", 0755);
    start_sim({"/tmp/a=300000000000001,noecho", "/tmp/b=300000000000002,noecho,nospace"},
              {"--time-scale", "20", "--record", "/tmp/rec", "--route", "300000000000001=300000000000002"});
    int a = open_tty("/tmp/a");
    int b = open_tty("/tmp/b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::string ok = "\r\nOK\r\n";
    // Ring alerts have to be on at b before a sends, since the SBDRING read further down is what
    // tells that the routed message has arrived.
    EXPECT_EQ(exchange(b, "AT+SBDMTA=1\r", ok), ok);
    EXPECT_EQ(exchange(a, "AT+SBDWB=5\r", "\r\nREADY\r\n"), "\r\nREADY\r\n");
    EXPECT_EQ(exchange(a, with_checksum("hello"), "\r\n0\r\n" + ok), "\r\n0\r\n" + ok);
    // The fields are MO status, MOMSN, MT status, MTMSN, MT length and messages still queued. Here
    // the first MO message went out and nothing was waiting for a.
    std::string sent = "\r\n+SBDIX: 0, 1, 0, 0, 0, 0\r\n" + ok;
    EXPECT_EQ(exchange(a, "AT+SBDIX\r", sent), sent);
    EXPECT_EQ(read_bytes(b, 11), "\r\nSBDRING\r\n");
    EXPECT_EQ(read_file("/tmp/rec/300000000000001/00001.sbd"), "hello");
    // 6869 is "hi" in hexadecimal. It joins the mailbox behind the routed "hello".
    EXPECT_EQ(control(std::string("mt ") + imei_b + " 6869"), "ok");
    EXPECT_EQ(read_bytes(b, 11), "\r\nSBDRING\r\n");
    // The routed message first, one more waiting; then the queued one.
    std::string received = "\r\n+SBDIX:0,0,1,1,5,1\r\n" + ok;
    EXPECT_EQ(exchange(b, "AT+SBDIXA\r", received), received);
    std::string hello = sbdrb_reply("hello") + ok;
    EXPECT_EQ(exchange(b, "AT+SBDRB\r", hello), hello);
    // A bad checksum on the line leaves the buffer as it was.
    EXPECT_EQ(control(std::string("badmt ") + imei_b), "ok");
    std::string bad = exchange(b, "AT+SBDRB\r", hello);
    // Bytes 0 to 6 are the length and the message, and bytes 7 and 8 the checksum. badmt alters
    // only the checksum as it is sent, here from 0x0214 to 0x584e, so the next read is good again.
    EXPECT_EQ(bad.substr(0, 7), hello.substr(0, 7));
    EXPECT_NE(bad.substr(7, 2), hello.substr(7, 2));
    EXPECT_EQ(exchange(b, "AT+SBDRB\r", hello), hello);
    // The MO buffer stays after a session: a second session sends it again.
    std::string again = "\r\n+SBDIX: 0, 2, 0, 0, 0, 0\r\n" + ok;
    EXPECT_EQ(exchange(a, "AT+SBDIX\r", again), again);
    EXPECT_EQ(read_file("/tmp/rec/300000000000001/00002.sbd"), "hello");
    EXPECT_EQ(read_bytes(b, 11), "\r\nSBDRING\r\n");
    // MTMSN 2 with length 2 is "hi". The one message still queued is the second "hello", which a
    // has just sent.
    std::string second = "\r\n+SBDIX:0,0,1,2,2,1\r\n" + ok;
    EXPECT_EQ(exchange(b, "AT+SBDIX\r", second), second);
    std::string hi = sbdrb_reply("hi") + ok;
    EXPECT_EQ(exchange(b, "AT+SBDRB\r", hi), hi);
    EXPECT_EQ(control(std::string("stats ") + imei_a), "ok mo=2 mt_queued=0 mt_sent=0 rb=0 sessions=2 momsn=2 mtmsn=0");
    // One message stays queued because b never collects the second "hello". rb=4 counts each
    // +SBDRB above, the one with the bad checksum included.
    EXPECT_EQ(control(std::string("stats ") + imei_b), "ok mo=0 mt_queued=1 mt_sent=2 rb=4 sessions=2 momsn=0 mtmsn=2");
    close(a);
    close(b);
}

// Checks that a failed session leaves both directions as they were: the MO message is not
// recorded, MOMSN does not advance, and the MT message stays queued for a later session.
TEST_F(Transceiver, SessionsEndWithTheStatusOfEachFaultAndMoveOnlyWhatWasSent) {
    mkdir("/tmp/rec", 0755);
    start_sim({"/tmp/a=300000000000001,noecho"}, {"--time-scale", "50", "--record", "/tmp/rec"});
    int fd = open_tty("/tmp/a");
    ASSERT_GE(fd, 0);
    const std::string ok = "\r\nOK\r\n";
    EXPECT_EQ(exchange(fd, "AT+SBDWB=1\r", "\r\nREADY\r\n"), "\r\nREADY\r\n");
    EXPECT_EQ(exchange(fd, with_checksum("x"), "\r\n0\r\n" + ok), "\r\n0\r\n" + ok);
    EXPECT_EQ(control(std::string("mt ") + imei_a + " 00"), "ok");
    // Rows with status 0 undo the fault before them and run no session. The fail row needs no
    // undoing, since without a count it covers a single session.
    struct {
        std::string fault;
        int mo_status;
    } const faults[] = {
        {"fail 300000000000001 36", 36},
        {"service 300000000000001 0", 32},
        {"service 300000000000001 1", 0},
        {"loe 300000000000001 600", 38},
        {"loe 300000000000001 0", 0},
    };
    for (const auto &f : faults) {
        EXPECT_EQ(control(f.fault), "ok");
        if (f.mo_status == 0)
            continue;
        // The same tail for each fault: MOMSN still 0, MT status 2 and one message still queued.
        std::string failed = "\r\n+SBDIX: " + std::to_string(f.mo_status) + ", 0, 2, 0, 0, 1\r\n" + ok;
        EXPECT_EQ(exchange(fd, "AT+SBDIX\r", failed), failed) << f.fault;
    }
    // Not even a directory for the IMEI has appeared, so none of the three failed sessions
    // delivered the MO message.
    EXPECT_EQ(list_dir("/tmp/rec"), std::vector<std::string>{});
    // A status of the success class sends the MO message but takes no MT.
    EXPECT_EQ(control(std::string("fail ") + imei_a + " 2"), "ok");
    std::string sent = "\r\n+SBDIX: 2, 1, 2, 0, 0, 1\r\n" + ok;
    EXPECT_EQ(exchange(fd, "AT+SBDIX\r", sent), sent);
    EXPECT_EQ(read_file("/tmp/rec/300000000000001/00001.sbd"), "x");
    // +SBDST cuts a session longer than itself short.
    EXPECT_EQ(control(std::string("slow ") + imei_a + " 100"), "ok");
    // At 50 times the speed the session would take two seconds. The limit of 5 s ends it after a
    // tenth of a second, with status 17 and nothing moved.
    EXPECT_EQ(exchange(fd, "AT+SBDST=5\r", ok), ok);
    std::string cut = "\r\n+SBDIX: 17, 1, 2, 0, 0, 1\r\n" + ok;
    EXPECT_EQ(exchange(fd, "AT+SBDIX\r", cut), cut);
    // Limit and duration both go back, or the next session would be cut short or run slowly too.
    EXPECT_EQ(exchange(fd, "AT+SBDST=0\r", ok), ok);
    EXPECT_EQ(control(std::string("slow ") + imei_a + " 1"), "ok");
    // A dropped command is still carried out: the session ran.
    EXPECT_EQ(control(std::string("drop ") + imei_a), "ok");
    ASSERT_EQ(write(fd, "AT+SBDIX\r", 9), 9);
    // With the reply dropped, the recorded file is the only sign that the session has finished.
    EXPECT_TRUE(eventually([] { return file_exists("/tmp/rec/300000000000001/00002.sbd"); }));
    // Had the dropped session answered after all, its bytes would come ahead of this OK.
    EXPECT_EQ(exchange(fd, "AT\r", ok), ok);
    // Six sessions: three failed, one with status 2, one cut short and one with its reply dropped.
    // That last one also collected the MT message, hence mt_sent=1 and an empty queue.
    EXPECT_EQ(control(std::string("stats ") + imei_a), "ok mo=2 mt_queued=0 mt_sent=1 rb=0 sessions=6 momsn=2 mtmsn=1");
    close(fd);
}

TEST_F(Transceiver, ReportsSignalAndServiceWhenIndicatorEventsAreOn) {
    // -v makes the simulator log the commands it receives on stderr, which the wait for "<
    // AT+SBDIX" below depends on.
    start_sim({"/tmp/a=300000000000001,noecho,nospace"}, {"--time-scale", "20", "-v"});
    int fd = open_tty("/tmp/a");
    ASSERT_GE(fd, 0);
    // Turning the events on reports the present signal and service straight away, after the OK.
    std::string on = "\r\nOK\r\n\r\n+CIEV:0,5\r\n\r\n+CIEV:1,1\r\n";
    EXPECT_EQ(exchange(fd, "AT+CIER=1,1,1\r", on), on);
    EXPECT_EQ(control(std::string("signal ") + imei_a + " 2"), "ok");
    EXPECT_EQ(read_bytes(fd, 13), "\r\n+CIEV:0,2\r\n");
    // Lost for 20 s, here one second, then back by itself; an MT message
    // queued meanwhile rings only then.
    EXPECT_EQ(exchange(fd, "AT+SBDMTA=1\r", "\r\nOK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(control(std::string("service ") + imei_a + " 0 20"), "ok");
    EXPECT_EQ(read_bytes(fd, 13), "\r\n+CIEV:1,0\r\n");
    EXPECT_EQ(control(std::string("mt ") + imei_a + " 00"), "ok");
    // Read as one piece of 13 + 11 bytes to pin down the order: service returns first, then the
    // ring alert.
    EXPECT_EQ(read_bytes(fd, 24), "\r\n+CIEV:1,1\r\n\r\nSBDRING\r\n");
    // An event during a session comes between the result and OK.
    EXPECT_EQ(control(std::string("slow ") + imei_a + " 20"), "ok");
    ASSERT_EQ(write(fd, "AT+SBDIX\r", 9), 9);
    // The ring has to fall inside the session, which lasts one real second here. Sent before the
    // simulator had taken the command, SBDRING would come ahead of the +SBDIX result.
    ASSERT_TRUE(sim_->wait_for(Stream::err, "< AT+SBDIX"));
    EXPECT_EQ(control(std::string("ring ") + imei_a), "ok");
    std::string result = "\r\n+SBDIX:0,0,1,1,1,0\r\n\r\nSBDRING\r\n\r\nOK\r\n";
    EXPECT_EQ(read_bytes(fd, result.size()), result);
    close(fd);
}

TEST_F(Transceiver, UnplugHangsUpTheTtyAndPlugGivesANewOne) {
    start_sim({"/tmp/a=300000000000001"});
    int fd = open_tty("/tmp/a");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "AT\r", "AT\r\r\nOK\r\n"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(control(std::string("unplug ") + imei_a), "ok");
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    // Taking the adapter away hangs up the open descriptor. A read then gives end of file or an
    // error, and both are accepted.
    EXPECT_TRUE(p.revents & POLLHUP);
    char c;
    EXPECT_LE(read(fd, &c, 1), 0);
    EXPECT_FALSE(file_exists("/tmp/a"));
    close(fd);
    EXPECT_EQ(control(std::string("plug ") + imei_a), "ok");
    // The old descriptor stays dead after plugging in again. Only opening the path anew reaches
    // the new pseudo-terminal.
    fd = open_tty("/tmp/a");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "AT\r", "AT\r\r\nOK\r\n"), "AT\r\r\nOK\r\n");
    close(fd);
    // The IMEI is looked up before the command word, so the two errors need one line with an
    // unknown IMEI and one with a known IMEI.
    EXPECT_EQ(control("unplug 123"), "error unknown imei");
    EXPECT_EQ(control(std::string("launch ") + imei_a), "error unknown command");
    // Stopped, it takes its symlink and socket with it.
    EXPECT_EQ(sim_->stop(), 0);
    // Reset so that TearDown does not stop the process a second time.
    sim_.reset();
    EXPECT_FALSE(file_exists("/tmp/a"));
    EXPECT_FALSE(file_exists(control_path));
}

TEST_F(Transceiver, RebootForgetsBuffersAndSettingsAndSendsABanner) {
    start_sim({"/tmp/a=300000000000001"}, {"--time-scale", "10"});
    int fd = open_tty("/tmp/a");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "ATE0\r", "ATE0\r\r\nOK\r\n"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(exchange(fd, "AT+SBDWB=1\r", "\r\nREADY\r\n"), "\r\nREADY\r\n");
    EXPECT_EQ(exchange(fd, with_checksum("x"), "\r\n0\r\n\r\nOK\r\n"), "\r\n0\r\n\r\nOK\r\n");
    EXPECT_EQ(control(std::string("reboot ") + imei_a + " 5"), "ok");
    // Lost while the power is off; then the banner, echo on again, buffer empty.
    ASSERT_EQ(write(fd, "AT\r", 3), 3);
    std::string banner = read_bytes(fd, 1);
    ASSERT_EQ(banner, "\xff");
    // The length is given because the text begins with a NUL byte, at which a plain literal would
    // end. It also fixes the read at 14 bytes.
    EXPECT_EQ(read_bytes(fd, 14), std::string("\x00\x1b boot 3.1\xfe\r\n", 14));
    std::string empty = "AT+SBDTC\r\r\nSBDTC: Outbound SBD Copied to Inbound SBD: size = 0\r\n\r\nOK\r\n";
    EXPECT_EQ(exchange(fd, "AT+SBDTC\r", empty), empty);
    // Stray bytes on the line leave the transceiver as it was.
    EXPECT_EQ(control(std::string("garbage ") + imei_a + " 40"), "ok");
    // Only the number of stray bytes is checked. All 40 have to be read, or they would precede the
    // reply to the AT below.
    EXPECT_EQ(read_bytes(fd, 40).size(), 40u);
    EXPECT_EQ(exchange(fd, "AT\r", "AT\r\r\nOK\r\n"), "AT\r\r\nOK\r\n");
    close(fd);
}

TEST_F(Transceiver, RefusesBadCommandLines) {
    // In order: no tty at all, an IMEI that is too short, an unknown flag, the same IMEI twice, a
    // route to an IMEI without a tty, and a time scale of zero.
    const std::vector<std::string> bad[] = {
        {},
        {"--tty", "/tmp/a=12345"},
        {"--tty", "/tmp/a=300000000000001,fast"},
        {"--tty", "/tmp/a=300000000000001", "--tty", "/tmp/b=300000000000001"},
        {"--tty", "/tmp/a=300000000000001", "--route", "300000000000001=300000000000009"},
        {"--tty", "/tmp/a=300000000000001", "--time-scale", "0"},
    };
    // The program has to end by itself with status 2, so sim_ stays null and TearDown has nothing
    // to stop.
    for (const auto &args : bad)
        EXPECT_EQ(run("sim-transceiver", args).status, 2) << (args.empty() ? "" : args.back());
}

}  // namespace
