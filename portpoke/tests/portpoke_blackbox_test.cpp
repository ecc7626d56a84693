// SPDX-License-Identifier: Apache-2.0
// portpoke against a stand-in control service bound to the abstract address
// in the test's own network namespace.
#include "testkit.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <regex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testkit;

namespace {

// Runs portpoke as a separate process and checks its exit status, its output and the bytes it
// sends. ControlService plays the service on a thread of the test process; its constructor binds
// and listens before it returns, so a portpoke started afterwards finds the address in place. The
// test thread and the service thread share the received bytes and the hang-up count, both guarded
// by one mutex.
const std::string usage_text =
    "USAGE: portpoke [command]\n"
    "\n"
    "Where command is one of:\n"
    "    CHAR_ESC        TX_COMPLETED    PACKET_RX       PING\n"
    "    PONG            FLAG_RI_ON      FLAG_RI_OFF     FLAG_CTS_ON\n"
    "    FLAG_CTS_OFF    FLAG_CD_ON      FLAG_CD_OFF     FLAG_DSR_ON\n"
    "    FLAG_DSR_OFF    FLAG_DTR_ON     FLAG_DTR_OFF    FLAG_RTS_ON\n"
    "    FLAG_RTS_OFF    LED_GREEN_OFF   LED_GREEN_ON    LED_RED_OFF\n"
    "    LED_RED_ON      MODEM_POWER_OFF MODEM_POWER_ON  REBOOT\n"
    "    MODEMPIN_STAT   GPS_1PPSDTR_OFF GPS_1PPSDTR_ON  VERSION\n"
    "    mcr             \n";

// Records carry the default time stamp, then the function name.
const std::string stamp = R"(\d{6}\.\d{6}: )";

// Accepts connections on the control address, takes each client's command
// byte and answers with `reply` (none at all when `silent`), then closes.
class ControlService {
  public:
    // The defaults give a service that answers "OK". hang_up takes precedence over the other
    // behaviours, and silent over reply.
    struct Options {
        std::string reply = "OK";
        bool silent = false;
        bool full_length = true;  // false: the name without the padding NULs
        bool hang_up = false;     // close each connection at once, unread
    };

    explicit ControlService(Options options) : options_(std::move(options)) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        // Two bytes of family and 108 of path; the length passed to bind decides how many of them
        // form the abstract name.
        static_assert(sizeof addr == 110);
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path + 1, "vsp108ctrl", 10);
        // The short form is 2 + 11 = 13 bytes: the family, the leading NUL and the ten characters.
        socklen_t length = options_.full_length ? sizeof addr : offsetof(sockaddr_un, sun_path) + 11;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), length) != 0 || listen(listener_, 8) != 0)
            ADD_FAILURE() << "control service: " << strerror(errno);
        // Started after bind and listen, because serve calls accept at once. If either failed,
        // accept fails too and the thread ends.
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: shutdown ends serve's loop, join waits for the thread to leave it, and
    // only then is the descriptor closed, so its number cannot be reused while the thread still
    // accepts on it.
    ~ControlService() {
        shutdown(listener_, SHUT_RDWR);  // wakes accept
        thread_.join();
        close(listener_);
    }

    // Returns a copy, as the service thread may append later. A byte is stored before its reply is
    // sent, so it is present once portpoke has printed that reply.
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    int hung_up() {
        std::lock_guard lock(mutex_);
        return hung_up_;
    }

  private:
    void serve() {
        // Closing in the loop's step covers the hang_up path too, where continue skips the rest of
        // the body.
        for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0; close(client)) {
            if (options_.hang_up) {
                std::lock_guard lock(mutex_);
                // Counted before the close, so a client that sees the connection closed has
                // already been counted.
                hung_up_++;
                continue;
            }
            char code;
            if (read(client, &code, 1) == 1) {
                std::lock_guard lock(mutex_);
                received_ += code;
            }
            if (options_.silent) {
                // Holding the connection open makes the client's read time out; closing it would
                // look like an empty reply.
                while (read(client, &code, 1) > 0) {  // until the client gives up
                }
            } else if (!options_.reply.empty()) {
                // Without MSG_NOSIGNAL a client that has already gone would end the whole test
                // process with SIGPIPE instead of failing this check.
                EXPECT_EQ(send(client, options_.reply.data(), options_.reply.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(options_.reply.size()));
            }
        }
    }

    Options options_;
    int listener_ = -1;
    std::mutex mutex_;
    std::string received_;
    int hung_up_ = 0;
    std::thread thread_;
};

class Portpoke : public SandboxTest {};

TEST_F(Portpoke, EveryCommandWordSendsItsByte) {
    // The codes are written out here rather than taken from ctrl_commands, so a changed code in
    // that table fails the test.
    const std::pair<std::string, int> commands[] = {
        {"CHAR_ESC", 0x31},        {"TX_COMPLETED", 0x21},   {"PACKET_RX", 0x22},      {"PING", 0x23},
        {"PONG", 0x24},            {"FLAG_RI_ON", 0x40},     {"FLAG_RI_OFF", 0x41},    {"FLAG_CTS_ON", 0x42},
        {"FLAG_CTS_OFF", 0x43},    {"FLAG_CD_ON", 0x44},     {"FLAG_CD_OFF", 0x45},    {"FLAG_DSR_ON", 0x46},
        {"FLAG_DSR_OFF", 0x47},    {"FLAG_DTR_ON", 0x48},    {"FLAG_DTR_OFF", 0x49},   {"FLAG_RTS_ON", 0x4A},
        {"FLAG_RTS_OFF", 0x4B},    {"LED_GREEN_OFF", 0x4C},  {"LED_GREEN_ON", 0x4D},   {"LED_RED_OFF", 0x4E},
        {"LED_RED_ON", 0x4F},      {"MODEM_POWER_OFF", 0x50}, {"MODEM_POWER_ON", 0x51}, {"REBOOT", 0x52},
        {"MODEMPIN_STAT", 0x53},   {"GPS_1PPSDTR_OFF", 0x54}, {"GPS_1PPSDTR_ON", 0x55}, {"VERSION", 0x56},
        {"mcr", 0x80},
    };
    // One service takes all the runs. They follow one another, so its bytes arrive in table order
    // and are compared as one string at the end.
    ControlService service({});
    std::string expected;
    for (size_t i = 0; i < std::size(commands); i++) {
        // Any case is accepted: every other word goes in lower case, the rest in upper.
        std::string word = commands[i].first;
        for (char &c : word)
            c = static_cast<char>(i % 2 ? toupper(c) : tolower(c));
        auto r = run("portpoke", {word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, "OK\n") << word;
        EXPECT_EQ(r.err, "") << word;
        expected += static_cast<char>(commands[i].second);
    }
    EXPECT_EQ(to_hex(service.received()), to_hex(expected));
}

TEST_F(Portpoke, RepliesArePrintedWithNonPrintableBytesEscaped) {
    // A backslash is printable and comes out single, unlike the four characters of an escape. 64
    // bytes fill portpoke's buffer exactly; the last case sends 100, of which the first 64 are
    // printed, ending in the escaped 0xab.
    struct Case {
        std::string reply;
        std::string out;
    } cases[] = {
        {"OK\n", "OK\\x0a"},
        {"\xff", "\\xff"},
        {"", ""},  // the service closes without a word
        {bytes({0x00, 0x1f, 0x20, 0x7e, 0x7f, 0x80, '\\'}), "\\x00\\x1f ~\\x7f\\x80\\"},
        {std::string(64, 'x'), std::string(64, 'x')},
        // One read takes what fits; the rest is never read.
        {std::string(63, 'y') + "\xab" + std::string(36, 'z'), std::string(63, 'y') + "\\xab"},
    };
    for (const auto &c : cases) {
        // Destroyed at the end of each pass, which frees the address for the next case's bind.
        ControlService service({.reply = c.reply});
        auto r = run("portpoke", {"Version"});
        EXPECT_EQ(r.status, 0) << c.out;
        // The newline comes from puts, so an empty reply still prints an empty line.
        EXPECT_EQ(r.out, c.out + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(service.received(), "\x56");
    }
}

TEST_F(Portpoke, WithoutAServiceAtTheFullAddressTheConnectFails) {
    // The first pass has no service at all, the second one bound to the 13-byte address; portpoke
    // connects with all 110 bytes and is refused both times.
    for (bool short_service : {false, true}) {
        std::unique_ptr<ControlService> service;
        if (short_service)  // the name alone is another abstract address
            service = std::make_unique<ControlService>(ControlService::Options{.full_length = false});
        auto r = run("portpoke", {"PING"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex(stamp + R"(open_portpoke: connect hidden socket "vsp108ctrl": Connection refused\n)")))
            << r.err;
        if (service) {
            EXPECT_EQ(service->received(), "");
        }
    }
}

TEST_F(Portpoke, ASilentServiceGivesReadFailedAfterFourSeconds) {
    ControlService service({.silent = true});
    auto begin = std::chrono::steady_clock::now();
    auto r = run("portpoke", {"modemPIN_stat"});
    auto waited = std::chrono::steady_clock::now() - begin;
    // A failed read is reported but is not fatal, so the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(stamp + "main: read failed\n"))) << r.err;
    EXPECT_EQ(service.received(), "\x53");
    // The lower bound is portpoke's receive timeout; the upper one leaves three seconds for
    // starting and ending the process.
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_LT(waited, std::chrono::seconds(7));
}

TEST_F(Portpoke, AServiceThatHangsUpBeforeTheCommandGivesTheFailedWrite) {
    // strace holds each write and send of portpoke back, so that the service has
    // closed the connection before the command byte goes.
    const std::string strace = "/usr/bin/strace";
    ASSERT_TRUE(file_exists(strace)) << "scripts/install-deps installs strace";
    // The delay below is in microseconds, so each matching call is held for 0.3 seconds before it
    // enters the kernel.
    ControlService service({.hang_up = true});
    // The leak checker cannot run under ptrace.
    auto r = run_command({strace, "-o", "/dev/null", "-e", "trace=write,sendto", "-e",
                          "inject=write,sendto:delay_enter=300000", program_path("portpoke"), "PING"},
                         {.env = {asan_options_with("detect_leaks=0")}});
    EXPECT_EQ(service.hung_up(), 1);
    // 141 is 128 plus signal number 13. Status 1 shows that the send returned an error and
    // portpoke lived to report it.
    EXPECT_EQ(r.status, 1) << "141 is death by SIGPIPE";
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(stamp + R"(send_ctrl_cmd: write, ret = -1: Broken pipe\n)")))
        << r.err;
}

TEST_F(Portpoke, UsageListsTheCommandsFourToALine) {
    // A wrong argument count prints the usage without a reason; a single unknown word adds one.
    // "PIN" and "PINGS" sit one letter either side of PING, so a prefix match in the lookup would
    // show here.
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{}, ""},
        {{"PING", "PONG"}, ""},
        {{"FOO"}, "command not found\n\n"},
        {{"PIN"}, "command not found\n\n"},
        {{"PINGS"}, "command not found\n\n"},
    };
    for (const auto &c : cases) {
        auto r = run("portpoke", c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // The whole text is compared, spaces included: 29 names make seven full lines, and mcr is
        // left alone on the eighth, padded to 16 columns.
        EXPECT_EQ(r.err, c.reason + usage_text);
    }
}

}  // namespace
