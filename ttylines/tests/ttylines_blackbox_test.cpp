// SPDX-License-Identifier: Apache-2.0
// ttylines as a user runs it: usage errors, the requests it makes on the
// stand-in virtual serial port (fake_vsp.h), its master mode, and its
// failures on a real pseudo-terminal.
#include "fake_vsp.h"
#include "pty_slave.h"
#include "testkit.h"

// The kernel's header names every TIOCM_* bit; the C library's only some.
#include <asm/termios.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <regex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace testkit;

namespace {

// Runs ttylines as a child process and compares its exit status, output and error text with exact
// expectations. For most device tests, fake_port writes a state file and creates the device node
// before the start, and the preloaded fake then answers from that file and appends each request to
// a record file. The tests read both files back to see what was really sent. The record file only
// grows, so loops that compare it remove it between runs. Usage, missing-device and real-terminal
// tests run without the fake.
const std::string usage_text =
    "USAGE: ttylines [options] <cmd> [cmd_opts]\n"
    "Options:\n"
    "    -D device\n"
    "Commands:\n"
    "    MIGET, MISET, MBIC, MBIS, MIWAIT, GETD, SETD, SELECT, MASTER\n";

const std::string device = "/dev/vorrida_data";
// The first line of standard output once the arguments are accepted. It appears even when opening
// the device then fails.
const std::string opened = "VSP: openpty: " + device + "\n";
const char *state_path = "/tmp/vsp.state";
const char *records_path = "/tmp/vsp.records";

// Text beyond 255 characters would be cut off silently by vsnprintf, so this suits only short
// expectations.
__attribute__((format(printf, 1, 2))) std::string format(const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

// The preload entry for the fake.
std::string preload() { return preload_helper("libfake_vsp.so"); }

// Holds the device node, state file and record file at fixed paths that the test and the child
// process share.
class Ttylines : public SandboxTest {
  protected:
    void TearDown() override {
        unlink(device.c_str());
        SandboxTest::TearDown();
    }

    // The default device becomes a pseudo-terminal master (a ptmx node, so
    // the terminal calls of the master mode work) whose modem-control and
    // line-discipline requests the fake answers from `state`.
    ProcessOptions fake_port(fake_vsp_state state = {}, std::string stdin_data = {}) {
        // A test may call this several times, and mknod fails with EEXIST while the earlier node
        // is still there.
        unlink(device.c_str());
        EXPECT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(5, 2)), 0) << strerror(errno);
        // The state must be complete before the program starts, because the fake aborts when it
        // reads a record shorter than fake_vsp_state.
        EXPECT_TRUE(fake_vsp_access(state_path, &state, true));
        return {.stdin_data = std::move(stdin_data),
                .env = {preload(), "FAKE_VSP_DEVICE=" + device, std::string("FAKE_VSP_STATE=") + state_path,
                        std::string("FAKE_VSP_RECORDS=") + records_path}};
    }

    // The fake creates the file with its first record, so a missing file means that no faked
    // request was made and gives an empty list.
    static std::vector<std::string> records() {
        return file_exists(records_path) ? split_lines(read_file(records_path)) : std::vector<std::string>{};
    }

    // The records of requests that change something.
    static std::vector<std::string> changes() {
        // Every display sends TIOCMGET and TIOCGICOUNT, which would bury the few requests a key
        // press causes.
        std::vector<std::string> kept;
        for (auto &r : records())
            if (r != "TIOCMGET" && r != "TIOCGICOUNT")
                kept.push_back(r);
        return kept;
    }

    static fake_vsp_state state() {
        fake_vsp_state s{};
        EXPECT_TRUE(fake_vsp_access(state_path, &s, false));
        return s;
    }
};

// Standard output must stay empty, without even the line naming the device, which shows that
// arguments are rejected before any open. The device node is therefore not needed here.
TEST_F(Ttylines, UsageErrorsNameTheirReasonBeforeTheUsageText) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "no action specified\n"},
        {{"-h", "MIGET"}, ""},
        {{"-p", "1", "MIGET"}, "unrecognized '-p'\n"},
        {{"-S", "MIGET"}, "unrecognized '-S'\n"},
        {{"-D", device, "-sD", "x", "MIGET"}, "unrecognized '-sD'\n"},
        {{"-z", "MIGET"}, "ttylines: invalid option -- 'z'\nunrecognized '-z'\n"},
        {{"FOO"}, "action not recognized 'FOO'\n\n"},
        {{"mbis"}, "action MBIS needs arguments\n"},
        {{"SETD"}, "action SETD needs arguments\n"},
        {{"MBIS", "DTR", "FOO"}, "unrecognized line specifier: 'FOO'\n\n"},
        {{"MBIS", ""}, "unrecognized line specifier: ''\n\n"},
        {{"MBIS", "+"}, "unrecognized line specifier: '+'\n\n"},
        {{"MBIS", "+DTR"}, "I think don't use +LINE -LINE???\n"},
        {{"--", "MBIC", "rts", "-CTS"}, "I think don't use +LINE -LINE???\n"},
    };
    for (const auto &c : cases) {
        auto r = run("ttylines", c.args);
        // The last argument labels a failing case. The first case has no arguments, and back() on
        // an empty vector is undefined.
        std::string shown = c.args.empty() ? "" : c.args.back();
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, c.err + usage_text) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

// Status 255 sets a failed open apart from usage errors and failed requests, which end with 1. No
// fake_port call comes first, so the default device does not exist either.
TEST_F(Ttylines, MissingDeviceEndsWithStatus255) {
    for (const auto &path : {device, std::string("/dev/nope")}) {
        auto r = run("ttylines", {"-D", path, "MIGET"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "VSP: openpty: " + path + "\n");
        EXPECT_EQ(r.err, "open tty: No such file or directory\n");
    }
    auto r = run("ttylines", {"SELECT"});  // the default device
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, opened);
}

TEST_F(Ttylines, MigetShowsTheLinesAndTheCounters) {
    fake_vsp_state s{};
    // Lines that are set appear between spaces and the others in parentheses, so these four stand
    // out in the expected row.
    s.modem_bits = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR;
    // Distinct values reveal a swapped column: cts is word 0 and shows 1, brk is word 9 and shows
    // 10, and reserved[0] is word 11 and shows 12 under RTS.
    for (unsigned i = 0; i < 20; i++)
        s.counters[i] = i + 1;
    s.counters[12] = 1234567;  // the widest count that keeps its column
    auto r = run("ttylines", {"miget"}, fake_port(s));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, opened +
                         "(LE) DTR  RTS (ST)(SR) CTS (CD)(RI) DSR (OUT1)(OUT2)(LOOP)(RX)(TX)\n"
                         "CTS 1       DSR 2       RI  3       CD  4       RTS 12      DTR 1234567\n"
                         "RX  5       TX  6       fra 7       ovr 8       par 9       brk 10     \n");
    EXPECT_EQ(records(), (std::vector<std::string>{"TIOCMGET", "TIOCGICOUNT"}));

    s = {};
    // With every bit set, RX and TX still show as unset, because their mask in the line table is
    // 0.
    s.modem_bits = ~0;
    r = run("ttylines", {"MIGET"}, fake_port(s));
    // Element 0 is the line naming the device, so the line list is element 1.
    EXPECT_EQ(split_lines(r.out).at(1), " LE  DTR  RTS  ST  SR  CTS  CD  RI  DSR  OUT1  OUT2  LOOP (RX)(TX)");
}

// The mask is checked twice, as traced and as received: DTR and RTS give 2 | 4 = 6, traced as
// "0006" and recorded as "0x6". RX and TX add no bit, yet a request with mask 0 is still sent.
// After "--", "-tx" is read as a line name instead of an option.
TEST_F(Ttylines, LineRequestsTraceTheirMaskAndSendIt) {
    struct Case {
        std::vector<std::string> args;
        const char *name;
        unsigned mask;
    } cases[] = {
        {{"mbis", "dtr", "rts"}, "TIOCMBIS", TIOCM_DTR | TIOCM_RTS},
        {{"MBIS", "+RX"}, "TIOCMBIS", 0},
        {{"--", "MBIS", "RX", "-tx", "St"}, "TIOCMBIS", TIOCM_ST},
        {{"MISET", "CTS", "cd", "RI"}, "TIOCMSET", TIOCM_CTS | TIOCM_CAR | TIOCM_RNG},
        {{"MBIC", "LOOP", "out1", "Out2", "LE", "sr"}, "TIOCMBIC",
         TIOCM_LOOP | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LE | TIOCM_SR},
    };
    for (const auto &c : cases) {
        auto r = run("ttylines", c.args, fake_port());
        EXPECT_EQ(r.status, 0) << c.args.back();
        EXPECT_EQ(r.out, opened);
        EXPECT_EQ(r.err, c.name + format(" %04x\n", c.mask));
        EXPECT_EQ(records(), std::vector<std::string>{c.name + format(" 0x%x", c.mask)});
        // The fake appends, so records left here would be counted against the next case.
        unlink(records_path);
    }
}

TEST_F(Ttylines, SetdGetdAndTheCommandsThatDoNothing) {
    struct Case {
        std::vector<std::string> args;
        // A pattern is needed because the descriptor number and the address differ between runs.
        // An empty pattern matches only empty error output.
        std::string err_pattern;
        std::string out;
        std::vector<std::string> records;
    } cases[] = {
        {{"SETD", "2"}, R"(ioctl\(\d+, TIOCSETD, 0x[0-9a-f]+ \(2\)\)\n)", "", {"TIOCSETD 2"}},
        {{"setd", "x", "7"}, R"(ioctl\(\d+, TIOCSETD, 0x[0-9a-f]+ \(0\)\)\n)", "", {"TIOCSETD 0"}},
        {{"GETD"}, R"(ioctl\(\d+, TIOCGETD, 0x[0-9a-f]+\)\n)", "29 (0x1d)\n", {"TIOCGETD"}},
        {{"SELECT", "ignored"}, "", "", {}},
        {{"slave"}, "", "", {}},
    };
    for (const auto &c : cases) {
        fake_vsp_state s{};
        // Each case starts again from 29, so an earlier SETD cannot affect GETD, whose output must
        // come from the state file. SETD takes its first argument alone, and "x" becomes 0 even
        // with "7" after it.
        s.line_discipline = 29;
        auto r = run("ttylines", c.args, fake_port(s));
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err_pattern))) << r.err;
        EXPECT_EQ(r.out, opened + c.out);
        EXPECT_EQ(records(), c.records);
        unlink(records_path);
    }
}

TEST_F(Ttylines, MiwaitReturnsWhenAWatchedLineChanges) {
    auto waiting = start("ttylines", {"MIWAIT", "CTS", "dsr"}, fake_port());
    std::string request = format("TIOCMIWAIT 0x%x", TIOCM_CTS | TIOCM_DSR);
    // The fake reads its starting state before it writes this record. Changing the lines any
    // earlier could make the new state the starting one, and the wait would never end.
    ASSERT_TRUE(eventually([&] { return records() == std::vector<std::string>{request}; }));
    EXPECT_TRUE(waiting->running());

    fake_vsp_state s = state();
    // One of the two watched lines is enough, since the fake returns on any difference within the
    // mask.
    s.modem_bits |= TIOCM_DSR;
    ASSERT_TRUE(fake_vsp_access(state_path, &s, true));
    EXPECT_EQ(waiting->wait_exit(), 0);
    // The error text is compared only after the stream has closed, so that none of it is still on
    // its way.
    ASSERT_TRUE(waiting->wait_output_closed());
    EXPECT_TRUE(std::regex_match(waiting->err(), std::regex(format(R"(ioctl\(\d+, TIOCMIWAIT, 0x%04x\)\n)", TIOCM_CTS | TIOCM_DSR))))
        << waiting->err();
}

TEST_F(Ttylines, MasterModeKeysRaiseAndDropTheMasterSideLines) {
    // Slave-side entries are skipped, so "s" reaches CTS past RTS and "r" reaches DSR past DTR.
    // "1" belongs only to OUT1 and changes nothing. "Q" drops SR, while "q" ends the mode before
    // "c" is read.
    auto r = run("ttylines", {"MASTER"}, fake_port({}, "s\nS\nr\n1\nQ\nq\nc\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, format("+CTS\nTIOCMBIS %04x\n", TIOCM_CTS) + format("-CTS\nTIOCMBIC %04x\n", TIOCM_CTS) +
                         format("+DSR\nTIOCMBIS %04x\n", TIOCM_DSR) + format("-SR\nTIOCMBIC %04x\n", TIOCM_SR));
    EXPECT_EQ(changes(), (std::vector<std::string>{format("TIOCMBIS 0x%x", TIOCM_CTS), format("TIOCMBIC 0x%x", TIOCM_CTS),
                                                   format("TIOCMBIS 0x%x", TIOCM_DSR), format("TIOCMBIC 0x%x", TIOCM_SR)}));

    // A display after the start and after each key but "q" and newlines.
    auto lines = split_lines(r.out);
    // One line names the device, then six displays follow with three lines each: the line list and
    // two rows of counters, 19 in total.
    ASSERT_EQ(lines.size(), 1u + 6 * 3);
    std::vector<std::string> shown;
    // Starting at 1 and stepping by 3 picks the line list of each display and leaves out the
    // counters.
    for (size_t i = 1; i < lines.size(); i += 3)
        shown.push_back(lines[i]);
    const std::string none = "(LE)(DTR)(RTS)(ST)(SR)(CTS)(CD)(RI)(DSR)(OUT1)(OUT2)(LOOP)(RX)(TX)";
    const std::string cts = "(LE)(DTR)(RTS)(ST)(SR) CTS (CD)(RI)(DSR)(OUT1)(OUT2)(LOOP)(RX)(TX)";
    const std::string dsr = "(LE)(DTR)(RTS)(ST)(SR)(CTS)(CD)(RI) DSR (OUT1)(OUT2)(LOOP)(RX)(TX)";
    // After: the start, s, S, r, 1 and Q.
    EXPECT_EQ(shown, (std::vector<std::string>{none, cts, none, dsr, dsr, dsr}));
    // DSR was raised and never dropped. Dropping SR, which was not set, leaves the state as it
    // was.
    EXPECT_EQ(state().modem_bits, TIOCM_DSR);
}

TEST_F(Ttylines, MasterModeEndsOnQOrAtTheEndOfInput) {
    auto left = start("ttylines", {"MASTER"}, [&] {
        auto options = fake_port({}, "q");
        options.close_stdin = false;  // "q" alone must end it
        return options;
    }());
    EXPECT_EQ(left->wait_exit(), 0);
    ASSERT_TRUE(left->wait_output_closed());
    // Only the display at the start is shown, because "q" leaves the loop before another one.
    EXPECT_EQ(split_lines(left->out()).size(), 1u + 3);

    auto r = run("ttylines", {"master"}, fake_port({}, "e"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, format("+LE\nTIOCMBIS %04x\n", TIOCM_LE));
    // There is no newline after "e", so the displays are the one at the start and the one after
    // the key, and then the input ends.
    EXPECT_EQ(split_lines(r.out).size(), 1u + 2 * 3);
}

// The slave side of the master's pseudo-terminal can be opened and has
// hardware flow control and hang-up on close.
TEST_F(Ttylines, MasterModeOpensTheSlaveSide) {
    auto options = fake_port();
    // The master must stay alive while its slave is examined; end of input would close it.
    options.close_stdin = false;
    auto master = start("ttylines", {"MASTER"}, options);
    // The first display comes after prepare_master has set the flags and unlocked the slave, so
    // four lines of output mean that the slave is ready to open.
    ASSERT_TRUE(master->wait_lines(Stream::out, 1 + 3));  // shown at once, though stdout is a pipe
    std::vector<std::string> slaves;
    for (auto &entry : list_dir("/dev/pts"))
        if (entry != "ptmx")
            slaves.push_back("/dev/pts/" + entry);
    // The check relies on this master being the only pseudo-terminal in the sandbox; with a second
    // one, slaves[0] could belong to another program.
    ASSERT_EQ(slaves.size(), 1u);
    auto flags = slave_control_flags(slaves[0]);
    ASSERT_TRUE(flags);
    // On Linux, attributes set through the master descriptor apply to the slave, which is why they
    // can be read back here.
    EXPECT_EQ(*flags & (CRTSCTS | HUPCL), static_cast<unsigned>(CRTSCTS | HUPCL));
    master->write_stdin("q");
    EXPECT_EQ(master->wait_exit(), 0);
}

// A stock pseudo-terminal refuses the modem-control requests: both ways of
// reporting a failed request, and the master mode's own checks.
TEST_F(Ttylines, FailedRequestsOnARealPseudoTerminal) {
    // This text goes into the patterns unescaped, which works because the message contains no
    // characters special to a regular expression.
    std::string enotty = std::to_string(ENOTTY) + ": " + strerror(ENOTTY) + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string err_pattern;
    } cases[] = {
        {{"-D", "/dev/ptmx", "MBIS", "dtr"},
         format("TIOCMBIS %04x\n", TIOCM_DTR) + format("ioctl\\(\\d+, %lx, [0-9a-f]+\\), errno = ", static_cast<unsigned long>(TIOCMBIS)) + enotty},
        {{"-D", "/dev/ptmx", "MIGET"}, format("ioctl\\(\\d+, %lx, [0-9a-f]+\\), errno = ", static_cast<unsigned long>(TIOCMGET)) + enotty},
        {{"-D", "/dev/ptmx", "MASTER"}, format("ioctl\\(\\d+, %lx, [0-9a-f]+\\), errno = ", static_cast<unsigned long>(TIOCMGET)) + enotty},
        {{"-D", "/dev/ptmx", "MIWAIT", "CTS"},
         format("ioctl\\(\\d+, TIOCMIWAIT, 0x%04x\\)\n", TIOCM_CTS) + "ioctl: " + strerror(ENOTTY) + "\n"},
        {{"-D", "/dev/null", "MASTER"}, std::string("tcgetattr: ") + strerror(ENOTTY) + "\n"},
    };
    // MASTER fails at two different points: /dev/null is no terminal and stops at tcgetattr, while
    // /dev/ptmx passes the preparation and stops at the first display.
    for (const auto &c : cases) {
        auto r = run("ttylines", c.args);
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err_pattern))) << r.err;
        EXPECT_EQ(r.out, "VSP: openpty: " + c.args[1] + "\n");
    }
}

}  // namespace
