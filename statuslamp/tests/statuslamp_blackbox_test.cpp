// SPDX-License-Identifier: Apache-2.0
// statuslamp as the box runs it: datagrams in on UDP, relayed copies out,
// "/tmp/kst.status" and the LED files as the results.
#include "testkit.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;

namespace {

const std::string status_path = "/tmp/kst.status";
const std::string led_dir = "/sys/class/leds/foo";

// First frames carrying one primitive; `tag` goes into an uninterpreted byte
// so that equal reports still differ in their "Data=" line.
std::string signal_report(int level, int tag = 0) {
    return bytes({0xF1, tag, 0x08, 0x00, 0xA8, 0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, level});
}
std::string call_status(int state, int type) {
    return bytes({0xF1, 0x00, 0x09, 0x00, 0xA8, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, state, 0x00, type});
}
std::string call_start(int low, int high) {
    return bytes({0xF1, 0x00, 0x05, 0x00, 0xA8, 0x2E, 0x00, 0x00, low, high});
}

// True once no SIGUSR1 waits for `pid`: its handler has been entered.
bool sigusr1_taken(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    for (const char *field : {"\nSigPnd:", "\nShdPnd:"}) {
        size_t at = status.find(field);
        if (at == std::string::npos)
            return false;
        unsigned long long pending = std::stoull(status.substr(at + 8), nullptr, 16);
        if (pending & (1ULL << (SIGUSR1 - 1)))
            return false;
    }
    return true;
}

// A signal-level report, then two bytes of a sequence number that no rule
// reads but the "Data=" line shows.
std::string numbered_report(int level, int number) {
    return bytes({0xF1, 0x00, 0x08, 0x00, 0xA8, 0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, level,
                  (number >> 8) & 0xFF, number & 0xFF});
}

// The "Data=" line of numbered_report(level, number).
std::string numbered_data_line(int level, int number) {
    char line[80];
    snprintf(line, sizeof line, "Data=F1,00,08,00,A8,2D,00,00,00,00,00,00,%02X,%02X,%02X\n", level,
             (number >> 8) & 0xFF, number & 0xFF);
    return line;
}

// A whole status file: its nine lines in order, the counters as numbers.
bool whole(const std::string &text) {
    static const char *const keys[] = {"Data=",     "Signal=",        "Status=",    "Error=",      "CMS Error=",
                                       "CMS Error Code=", "SIM Error=", "Call Error=", "Statistics="};
    std::vector<std::string> lines = split_lines(text);
    if (lines.size() != 9 || text.back() != '\n')
        return false;
    for (size_t i = 0; i < 9; i++)
        if (lines[i].rfind(keys[i], 0) != 0)
            return false;
    int counts[7];
    return sscanf(lines[8].c_str(), "Statistics=[255:%d,0:%d,1:%d,2:%d,3:%d,4:%d,5:%d]", &counts[0], &counts[1],
                  &counts[2], &counts[3], &counts[4], &counts[5], &counts[6]) == 7;
}

class Statuslamp : public SandboxTest {
  protected:
    // Sends a datagram to the daemon and waits until the status file holds
    // `line`; then returns the file's text.
    std::string send_and_wait(const std::string &datagram, const std::string &line,
                              uint16_t port = 10001) {
        sender_.send_to("127.0.0.1", port, datagram);
        std::string text;
        bool seen = eventually([&] {
            text = file_exists(status_path) ? read_file(status_path) : "";
            return text.find(line + "\n") != std::string::npos;
        });
        EXPECT_TRUE(seen) << "waiting for " << line << " in:\n" << text;
        return text;
    }

    UdpSocket sender_;
};

TEST_F(Statuslamp, CommandLineFailures) {
    // Holds the default port, so that a daemon which gets past its options
    // fails to bind.
    UdpSocket holder({.port = 10001});
    const std::string usage =
        "Usage: statuslamp [-d] [-i in_udp_port] [-o out_udp_port] [-l led_name] [-r relay_iface]...\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_end;
    };
    const Case cases[] = {
        {{"-x"}, 0, usage},
        {{"-i"}, 0, usage},
        {{"-i", "0"}, 0, usage},
        {{"-o", "abc"}, 0, usage},
        {{"-i", "10001", "-o", "0", "-d"}, 0, usage},
        {{"-l", "missing"}, 1, "open: No such file or directory\nFailed to set LED state for missing\n"},
        {{"-l", "missing", "-x"}, 1, "Failed to set LED state for missing\n"},
        {{"-r", "a", "-r", "b", "-r", "c", "-r", "d", "-r", "e", "-r", "f", "-r", "g", "-r", "h", "-r", "i"},
         0,
         "At most 8 relay interfaces\n" + usage},
        {{}, 255, "bind: Address already in use\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " ...");
        RunResult r = run("statuslamp", c.args);
        EXPECT_EQ(r.status, c.status);
        ASSERT_GE(r.err.size(), c.err_end.size());
        EXPECT_EQ(r.err.substr(r.err.size() - c.err_end.size()), c.err_end);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(file_exists(status_path));
}

TEST_F(Statuslamp, AReceiveErrorThatStaysIsReportedOnceAndTriedAtASlowerPace) {
    const std::string flag = "/tmp/recv.fails";
    write_file(flag, "");
    auto lamp = start("statuslamp", {}, {.env = failing_recv_env(flag)});
    ASSERT_TRUE(wait_udp_bound(10001));
    sender_.send_to("127.0.0.1", 10001, signal_report(4));  // keeps the socket readable
    ASSERT_TRUE(lamp->wait_for(Stream::err, "recv: Cannot allocate memory\n"));
    Duration used = cpu_time_during(lamp->pid(), Duration(2000));
    EXPECT_LT(used, Duration(200)) << "of 2000 ms";
    EXPECT_EQ(lamp->err(), "recv: Cannot allocate memory\n");

    // Once the error is gone the waiting datagram is taken.
    unlink(flag.c_str());
    EXPECT_TRUE(eventually([&] { return file_exists(status_path) && read_file(status_path).find("Signal=4\n") != std::string::npos; }));
    EXPECT_TRUE(lamp->wait_for(Stream::err, "recv works again after "));
}

TEST_F(Statuslamp, RelaysEveryDatagramToEachBroadcastEntry) {
    // Without IPv6 the list holds, per veth end, one link-level entry
    // (broadcast-flagged, no IPv4 broadcast address: sent to 0.0.0.0, which
    // is delivered to 127.0.0.1) and, for bc0, one IPv4 entry.
    if (file_exists("/proc/sys/net/ipv6")) {
        write_file("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
        write_file("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
    }
    add_broadcast_interface("bc0", "198.18.5.1/24");
    UdpSocket broadcast({.addr = "198.18.5.255", .port = 10202});
    UdpSocket any_address({.addr = "127.0.0.1", .port = 10202});

    auto lamp = start("statuslamp", {"-i", "10201", "-o", "10202"});
    ASSERT_TRUE(wait_udp_bound(10201));

    const std::string datagrams[] = {bytes({0xF1, 0x06}), "", bytes({0x01, 0xAB, 0x10})};
    const char *data_lines[] = {"Data=F1,06", "Data=", "Data=01,AB,10"};
    for (size_t i = 0; i < std::size(datagrams); i++) {
        SCOPED_TRACE(i);
        std::string text = send_and_wait(datagrams[i], data_lines[i], 10201);
        // In order, so each copy received here is of this datagram alone.
        auto copy = broadcast.receive();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->data, datagrams[i]);
        for (int entry = 0; entry < 2; entry++) {
            copy = any_address.receive();
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->data, datagrams[i]);
        }
        if (i == 0) {
            EXPECT_EQ(text, "Data=F1,06\nSignal=0\nStatus=Idle\nError=No Signal\nCMS Error=\n"
                            "CMS Error Code=0\nSIM Error=\nCall Error=\n"
                            "Statistics=[255:0,0:0,1:0,2:0,3:0,4:0,5:0]\n");
        }
    }
    EXPECT_FALSE(broadcast.receive(Duration{200}));
    EXPECT_FALSE(any_address.receive(Duration{200}));
    EXPECT_TRUE(lamp->running());
}

TEST_F(Statuslamp, RelayGoesOnlyOverTheNamedInterfaces) {
    add_broadcast_interface("bc0", "198.18.5.1/24");
    add_broadcast_interface("bc1", "198.18.6.1/24");
    add_broadcast_interface("bc2", "198.18.7.1/24");
    UdpSocket unnamed({.addr = "198.18.5.255", .port = 10202});
    UdpSocket first({.addr = "198.18.6.255", .port = 10202});
    UdpSocket second({.addr = "198.18.7.255", .port = 10202});

    auto lamp = start("statuslamp", {"-i", "10201", "-o", "10202", "-r", "bc1", "-r", "bc2"});
    ASSERT_TRUE(wait_udp_bound(10201));
    send_and_wait(bytes({0xF1, 0x06}), "Data=F1,06", 10201);
    for (UdpSocket *named : {&first, &second}) {
        auto copy = named->receive();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->data, bytes({0xF1, 0x06}));
    }
    EXPECT_FALSE(unnamed.receive(Duration{300}));
}

TEST_F(Statuslamp, TellsTheManagerItIsReadyAndPingsFromItsLoop) {
    NotifySocket manager;
    const std::string stall_flag = "/run/stall";
    ProcessOptions options{.env = {manager.env(), "WATCHDOG_USEC=1000000", "SVC_WATCHDOG_STALL_FLAG=" + stall_flag}};
    auto lamp = start("statuslamp", {"-i", "10201", "-o", "10202"}, options);
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=relaying to UDP 10202");
    EXPECT_TRUE(udp_port_bound(10201));
    // Idle and busy alike, the pings come.
    for (int i = 0; i < 3; i++) {
        sender_.send_to("127.0.0.1", 10201, bytes({0xF1, i}));
        ASSERT_EQ(manager.receive(Duration{1000}), "WATCHDOG=1");
    }
    write_file(stall_flag, "");
    sender_.send_to("127.0.0.1", 10201, bytes({0xF1, 0x06}));
    EXPECT_TRUE(manager.falls_silent(Duration{1500}));
    EXPECT_TRUE(lamp->running());
}

TEST_F(Statuslamp, AnInterfaceThatComesUpAfterTheDaemonIsRelayedToUntilItGoes) {
    auto lamp = start("statuslamp", {"-i", "10201", "-o", "10202"});  // with `lo` alone
    ASSERT_TRUE(wait_udp_bound(10201));
    add_broadcast_interface("bc0", "198.18.5.1/24");
    UdpSocket broadcast({.addr = "198.18.5.255", .port = 10202});
    send_and_wait(bytes({0xF1, 0x06}), "Data=F1,06", 10201);
    auto copy = broadcast.receive();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->data, bytes({0xF1, 0x06}));

    RunResult gone = run_command({"ip", "link", "del", "bc0"});
    ASSERT_EQ(gone.status, 0) << gone.err;
    send_and_wait(bytes({0xF2, 0x15}), "Data=F2,15", 10201);
    EXPECT_TRUE(lamp->running());
    EXPECT_EQ(lamp->err(), "");
}

TEST_F(Statuslamp, StatusFollowsReportsAndSmsErrorFile) {
    auto lamp = start("statuslamp");
    ASSERT_TRUE(wait_udp_bound(10001));
    send_and_wait(signal_report(4), "Signal=4");
    std::string text = send_and_wait(call_status(4, 1), "Status=Data");
    EXPECT_NE(text.find("\nError=OK\n"), std::string::npos) << text;

    write_file("/tmp/sbd.status", "SBD: 1\nCMS: 42\n");
    text = send_and_wait(bytes({0xF2, 0x15}), "Data=F2,15");
    EXPECT_NE(text.find("\nError=congestion\nCMS Error=congestion\nCMS Error Code=42\n"),
              std::string::npos)
        << text;

    unlink("/tmp/sbd.status");
    text = send_and_wait(call_start(0x36, 0x01), "Call Error=All call control entities busy");
    EXPECT_NE(text.find("\nError=All call control entities busy\nCMS Error=\nCMS Error Code=0\n"),
              std::string::npos)
        << text;
}

TEST_F(Statuslamp, Sigusr1ResetShowsAtTheNextSignalReport) {
    auto lamp = start("statuslamp");
    ASSERT_TRUE(wait_udp_bound(10001));
    send_and_wait(signal_report(3, 1), "Statistics=[255:0,0:0,1:0,2:0,3:1,4:0,5:0]");
    send_and_wait(signal_report(3, 2), "Statistics=[255:0,0:0,1:0,2:0,3:2,4:0,5:0]");
    send_and_wait(signal_report(255), "Statistics=[255:1,0:0,1:0,2:0,3:2,4:0,5:0]");

    // The reset interrupts the daemon's wait for a datagram; that must not
    // count the last report again. The text shows the old counts until the
    // next signal report.
    lamp->signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return sigusr1_taken(lamp->pid()); }));
    std::string text = send_and_wait(bytes({0xF1, 0x06}), "Data=F1,06");
    EXPECT_NE(text.find("Statistics=[255:1,0:0,1:0,2:0,3:2,4:0,5:0]\n"), std::string::npos) << text;
    send_and_wait(signal_report(1), "Statistics=[255:0,0:0,1:1,2:0,3:0,4:0,5:0]");
    EXPECT_TRUE(lamp->running());
    EXPECT_EQ(lamp->err(), "");
}

TEST_F(Statuslamp, LedFollowsStateChangesOnly) {
    mkdir(led_dir.c_str(), 0755);
    auto clear_led = [] {
        for (const char *attribute : {"trigger", "brightness", "pattern"})
            write_file(led_dir + "/" + attribute, "");
    };
    auto led = [] {
        return read_file(led_dir + "/trigger") + "|" + read_file(led_dir + "/brightness") + "|" +
               read_file(led_dir + "/pattern");
    };
    clear_led();
    auto lamp = start("statuslamp", {"-l", "foo"});
    ASSERT_TRUE(wait_udp_bound(10001));
    EXPECT_EQ(led(), "none|1|");  // at start-up

    struct Step {
        std::string datagram, data_line, led;
    };
    const Step steps[] = {
        {bytes({0xF1, 0x06}), "Data=F1,06", "none|0|"},  // no signal yet
        {bytes({0xF2, 0x06}), "Data=F2,06", "||"},       // the same state: nothing written
        {signal_report(2), "Signal=2", "none|1|"},
        {call_status(1, 0), "Status=Calling", "pattern||0 1000 1 1000"},
        {call_start(0xFF, 0xFF), "Call Error=Subsidy locked", "pattern||0 100 1 100"},
        {call_start(0x01, 0x00), "Data=F1,00,05,00,A8,2E,00,00,01,00", "pattern||0 1000 1 1000"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.data_line);
        clear_led();
        // The LED is driven before the status file is written.
        send_and_wait(step.datagram, step.data_line);
        EXPECT_EQ(led(), step.led);
    }

    // A failed write is reported, and the daemon carries on.
    unlink((led_dir + "/trigger").c_str());
    send_and_wait(signal_report(0), "Signal=0");
    EXPECT_TRUE(lamp->wait_for(Stream::err, "open: No such file or directory\n"));
    EXPECT_TRUE(lamp->running());
}

TEST_F(Statuslamp, PlantedFilesDoNotRedirectTheStatusFile) {
    write_file("/tmp/victim", "keep");
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/kst.status.tmp"), 0);
    ASSERT_EQ(symlink("/tmp/victim", status_path.c_str()), 0);

    auto lamp = start("statuslamp");
    ASSERT_TRUE(wait_udp_bound(10001));
    send_and_wait(bytes({0xF1, 0x06}), "Data=F1,06");
    EXPECT_EQ(read_file("/tmp/victim"), "keep");
    struct stat st;
    ASSERT_EQ(lstat(status_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(file_exists("/tmp/kst.status.tmp"));

    // Something the daemon can't remove: reported, and the next pass works.
    ASSERT_EQ(mkdir("/tmp/kst.status.tmp", 0755), 0);
    sender_.send_to("127.0.0.1", 10001, bytes({0xF2, 0x06}));
    EXPECT_TRUE(lamp->wait_for(Stream::err, "open(/tmp/kst.status.tmp): File exists\n"));
    EXPECT_EQ(read_file(status_path).substr(0, 11), "Data=F1,06\n");
    rmdir("/tmp/kst.status.tmp");
    send_and_wait(bytes({0xF1, 0x15}), "Data=F1,15");
}

TEST_F(Statuslamp, DaemonModeDetaches) {
    RunResult r = run("statuslamp", {"-d"});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(wait_udp_bound(10001));
    send_and_wait(signal_report(5), "Signal=5");
}

// Thousands of datagrams while SIGUSR1 resets the counters at random moments
// and a reader takes the status file as it is replaced: the daemon never
// stalls, and every status file read is whole.
TEST_F(Statuslamp, DatagramsResetsAndReadersAtOnce) {
    constexpr int datagrams = 3000;
    auto lamp = start("statuslamp");
    ASSERT_TRUE(wait_udp_bound(10001));

    std::atomic<bool> storm{true};
    std::atomic<int> reads{0}, torn{0}, resets{0};
    std::thread reader([&] {
        while (storm) {
            if (!file_exists(status_path))
                continue;
            std::string text = read_file(status_path);
            ++reads;
            if (!whole(text))
                ++torn;
        }
    });
    std::thread resetter([&] {
        std::mt19937 random(7);
        while (storm) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            lamp->signal(SIGUSR1);
            ++resets;
        }
    });

    // Levels 0 to 5 and the 255 of a failed measurement.
    auto level = [](int i) { return i % 7 == 6 ? 255 : i % 6; };
    int stalled_at = -1;
    for (int i = 0; i < datagrams && stalled_at < 0; i++) {
        sender_.send_to("127.0.0.1", 10001, numbered_report(level(i), i));
        // Every 100 datagrams (well within the socket's buffer) the daemon
        // must have caught up: it never stalls.
        std::string last = numbered_data_line(level(i), i);
        if (i % 100 == 99 &&
            !eventually([&] { return file_exists(status_path) && read_file(status_path).rfind(last, 0) == 0; }))
            stalled_at = i;
    }
    storm = false;
    reader.join();
    resetter.join();
    EXPECT_EQ(stalled_at, -1);
    EXPECT_TRUE(lamp->running());
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);

    // After the storm the counters start from zero and count exactly.
    lamp->signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return sigusr1_taken(lamp->pid()); }));
    for (int i = 0; i < 3; i++)
        sender_.send_to("127.0.0.1", 10001, numbered_report(2, datagrams + i));
    EXPECT_TRUE(eventually([&] {
        return read_file(status_path).find("Statistics=[255:0,0:0,1:0,2:3,3:0,4:0,5:0]\n") != std::string::npos;
    })) << read_file(status_path);
    EXPECT_EQ(lamp->err(), "");
    printf("%d datagrams, %d resets, %d status reads\n", datagrams, resets.load(), reads.load());
}

}  // namespace

namespace {

// The daemon's waits run on the monotonic clock: a wall clock stepped a day
// forward or back neither stalls nor hurries its loop or its pings.
TEST_F(Statuslamp, AWallClockStepADayEitherWayNeitherStallsNorHurriesIt) {
    const std::string step = "/run/clock-step";
    NotifySocket manager;
    ProcessOptions options = stepped_clock_under(manager, step);
    auto lamp = start("statuslamp", {"-i", "10201", "-o", "10202"}, options);
    ASSERT_TRUE(manager.wait_for("READY=1"));
    int tag = 0;
    for (long long seconds : {86400LL, -86400LL}) {
        SCOPED_TRACE(seconds);
        step_clock(step, seconds);
        EXPECT_TRUE(manager.pings_in_rhythm(6));  // every half second
        send_and_wait(signal_report(3, ++tag), "Signal=3", 10201);
    }
    EXPECT_TRUE(lamp->running());
}

}  // namespace
