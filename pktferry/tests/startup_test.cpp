// SPDX-License-Identifier: Apache-2.0
// pktferry's command line, start-up checks and interface allocation.
#include "testkit.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

using namespace testkit;

namespace {

// Starts the pktferry program in a sandbox and checks what can be seen from outside: exit status,
// exact stderr text, syslog records, the interface under /sys/class/net and the messages sent to a
// service manager. Runs that must fail go through run, which gives the finished result; runs that
// must stay up go through start and are first awaited on their start-up record or readiness
// message, since the interface is only looked at after that. The usage text is compared in full,
// so a change to the program's help has to be made here too.
const std::string usage_text =
    "Usage:\n"
    "pktferry -i <ifacename> -s <sbd directory> -c <sdb directory> [-u|-a] [-d]\n"
    "pktferry -h\n"
    "\n"
    "-i <ifacename>: Name of interface to use (mandatory)\n"
    "-s <sbd directory>|-c <sbd directory>: run in server (-s) or client (-c) mode, and specify sbd "
    "directory (mandatory)\n"
    "-u|-a: use TUN (-u, default) or TAP (-a)\n"
    "-x level: outputs debug information while running\n"
    "-l <lock dir>: (default /var/lock)\n"
    "-h: prints this help text\n";

// Hides or replaces a path for the rest of the case.
struct Mount {
    std::string target;
    // The test mounts only after declaring the guard, so an assertion that leaves the block early
    // still undoes the mount. MNT_DETACH takes it out of the tree even while something holds it
    // open.
    ~Mount() { umount2(target.c_str(), MNT_DETACH); }
};

}  // namespace

class PktferryStartup : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        mkdir("/tmp/server", 0755);
        mkdir("/tmp/client", 0755);
        // Exists but is no directory, which the server check must report just like a missing path.
        write_file("/tmp/plain", "not a directory");
    }
};

TEST_F(PktferryStartup, BadCommandLinesGiveTheirRecordAndTheUsageText) {
    struct Case {
        std::vector<std::string> args;
        std::string record;
    };
    // The last two cases expect no record: a stray argument and -h give the bare usage text.
    const Case cases[] = {
        {{"-s", "/tmp/server", "-c", "/tmp/client"}, "main: Must specify interface name!\n"},
        {{"-i", "ferry0", "-c", "/tmp/client"}, "main: Must specify server directory to write\n"},
        {{"-i", "ferry0", "-s", "/tmp/server"}, "main: Must specify client directory to read\n"},
        {{"-i", "ferry0", "-s", "/tmp/plain", "-c", "/tmp/client"},
         "main: Server reader directory does not exist '/tmp/plain'\n"},
        {{"-i", "ferry0", "-s", "/tmp/server", "-c", "/tmp/missing"},
         "main: Client writer directory does not exist '/tmp/missing'\n"},
        {{"-i", "ferry0", "-s", "/tmp/server", "-c", "/tmp/client", "extra"}, ""},
        {{"-h"}, ""},
    };
    for (const auto &c : cases) {
        auto result = run("pktferry", c.args);
        // Even -h ends with status 1 and prints to stderr, leaving stdout empty.
        EXPECT_EQ(result.status, 1) << c.record;
        EXPECT_EQ(result.err, c.record + usage_text);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(file_exists("/sys/class/net/ferry0"));

    // The system log is open before the options are read.
    auto record = wait_for_syslog("Must specify interface name!");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ident, "pktferry");
    EXPECT_EQ(record->severity, LOG_ERR);
    EXPECT_EQ(record->message, "main: Must specify interface name!");
}

TEST_F(PktferryStartup, OptionErrorsOfTheParserGiveTheUsageText) {
    for (const auto &args : {std::vector<std::string>{"-z", "-i", "ferry0"}, std::vector<std::string>{"-i"}}) {
        auto result = run("pktferry", args);
        EXPECT_EQ(result.status, 1) << args[0];
        // The option parser may print its own message first, so only the end of the output is
        // compared.
        EXPECT_TRUE(result.err.ends_with(usage_text)) << result.err;
    }
}

TEST_F(PktferryStartup, TheLastOfUAndAChoosesTunOrTapWithoutPacketInformation) {
    struct Case {
        std::vector<std::string> type_options;
        std::string tun_flags;  // IFF_NO_PI | IFF_TUN or IFF_TAP
    };
    // IFF_NO_PI is 0x1000, IFF_TUN 0x1 and IFF_TAP 0x2, so -u -a must read 0x1002 and no option
    // the TUN value 0x1001.
    const Case cases[] = {{{}, "0x1001\n"}, {{"-a", "-u"}, "0x1001\n"}, {{"-u", "-a"}, "0x1002\n"}};
    for (const auto &c : cases) {
        std::vector<std::string> args{"-i", "ferry0", "-s", "/tmp/server", "-c", "/tmp/client"};
        args.insert(args.end(), c.type_options.begin(), c.type_options.end());
        auto ferry = start("pktferry", args);
        ASSERT_TRUE(ferry->wait_for(Stream::err, "Starting up tunnel ferry0\n")) << ferry->err();
        EXPECT_EQ(read_file("/sys/class/net/ferry0/tun_flags"), c.tun_flags);
        ferry->stop();
        // The next case asks for the same name, so the old interface has to be gone before it
        // starts.
        EXPECT_TRUE(eventually([] { return !file_exists("/sys/class/net/ferry0"); }));
    }
}

TEST_F(PktferryStartup, StartUpRecordShowsTheNameTheKernelGave) {
    struct Case {
        std::string requested;
        std::string given;
    };
    // The kernel fills %d with the first free number, and an interface name holds at most 15
    // characters, so the long name ends after "is_t".
    const Case cases[] = {{"tun%d", "tun0"}, {"ferry_name_is_too_long", "ferry_name_is_t"}};
    for (const auto &c : cases) {
        auto ferry = start("pktferry", {"-i", c.requested, "-s", "/tmp/server", "-c", "/tmp/client"});
        ASSERT_TRUE(ferry->wait_lines(Stream::err, 1));
        EXPECT_EQ(ferry->err(), "main:  Starting up tunnel " + c.given + "\n");
        EXPECT_TRUE(file_exists("/sys/class/net/" + c.given));
        auto record = wait_for_syslog("Starting up tunnel " + c.given);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->severity, LOG_NOTICE);
        // Ties the syslog record to this very process, not just to matching text.
        EXPECT_EQ(record->pid, ferry->pid());
        EXPECT_TRUE(ferry->running());
    }
}

TEST_F(PktferryStartup, TheLockDirectoryIsMadeWhenMissing) {
    auto ferry = start("pktferry", {"-i", "ferry0", "-s", "/tmp/server", "-c", "/tmp/client", "-l", "/tmp/locks"});
    // The directory is looked at only once this record shows that start-up has got through.
    ASSERT_TRUE(ferry->wait_for(Stream::err, "Starting up tunnel ferry0\n")) << ferry->err();
    struct stat st;
    ASSERT_EQ(stat("/tmp/locks", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(PktferryStartup, AFailedAllocationEndsTheProgramWithStatusOne) {
    const std::vector<std::string> args{"-i", "ferry0", "-s", "/tmp/server", "-c", "/tmp/client"};
    {
        // An empty tmpfs hides the tun device, so opening it fails. The block ends this mount
        // before the next one, which needs the real /dev/net/tun to mount over.
        Mount hidden{"/dev/net"};
        ASSERT_EQ(mount("tmpfs", "/dev/net", "tmpfs", 0, nullptr), 0);
        auto result = run("pktferry", args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "tun_alloc: failed to open /dev/net/tun with error No such file or directory\n"
                  "main: Error connecting to tun/tap interface\n");
    }
    {
        Mount replaced{"/dev/net/tun"};
        // /dev/null opens without trouble but knows no TUNSETIFF, so the failure moves from the
        // open to the ioctl.
        ASSERT_EQ(mount("/dev/null", "/dev/net/tun", nullptr, MS_BIND, nullptr), 0);
        auto result = run("pktferry", args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "tun_alloc: ioctl(TUNSETIFF) failed with error Inappropriate ioctl for device\n"
                  "main: Error connecting to tun/tap interface\n");
    }
    EXPECT_FALSE(file_exists("/sys/class/net/ferry0"));
}

TEST_F(PktferryStartup, TellsTheManagerItIsReadyAndPingsFromBothWorkers) {
    NotifySocket manager;
    const std::string stall_flag = "/run/stall";
    // The watchdog limit is one second, given in microseconds; each ping below must arrive within
    // that time.
    ProcessOptions options{.env = {manager.env(), "WATCHDOG_USEC=1000000", "SVC_WATCHDOG_STALL_FLAG=" + stall_flag}};
    auto ferry = start("pktferry", {"-i", "sbd0", "-s", "/tmp/server", "-c", "/tmp/client", "-l", "/tmp"}, options);
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=tunnel sbd0: /tmp/server out, /tmp/client in");
    // Readiness may be announced only when the interface already exists, so this is checked
    // without waiting.
    EXPECT_TRUE(file_exists("/sys/class/net/sbd0"));
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(manager.receive(Duration{1000}), "WATCHDOG=1");
    write_file(stall_flag, "");
    EXPECT_TRUE(manager.falls_silent(Duration{1500}));
    // The silence must come from the stall flag, not from a program that has ended.
    EXPECT_TRUE(ferry->running());
}

// Both workers wait on the monotonic clock: a wall clock stepped a day
// forward or back neither stalls nor hurries them or their pings.
TEST_F(PktferryStartup, AWallClockStepADayEitherWayNeitherStallsNorHurriesIt) {
    const std::string step = "/run/clock-step";
    NotifySocket manager;
    ProcessOptions options = stepped_clock_under(manager, step);
    auto ferry = start("pktferry", {"-i", "sbd0", "-s", "/tmp/server", "-c", "/tmp/client", "-l", "/tmp"}, options);
    // The clock is stepped only after start-up, so the step meets workers that are already
    // waiting.
    ASSERT_TRUE(manager.wait_for("READY=1"));
    int sent = 0;
    for (long long seconds : {86400LL, -86400LL}) {
        SCOPED_TRACE(seconds);
        step_clock(step, seconds);
        EXPECT_TRUE(manager.pings_in_rhythm(8));  // every half second
        // A client file is taken at once (written to the interface, or lost
        // to it while it is down, and deleted either way).
        std::string name = "000000000" + std::to_string(++sent) + ".sbd";
        write_file("/tmp/client/" + name, "packet");
        // Pickup and deletion are what count here; whether the interface accepted the bytes is not
        // checked.
        EXPECT_TRUE(ferry->wait_for(Stream::out, "New file /tmp/client/" + name + "\n"));
        EXPECT_TRUE(eventually([&] { return !file_exists("/tmp/client/" + name); }));
    }
}
