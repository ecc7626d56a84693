// SPDX-License-Identifier: Apache-2.0
// Test kit for black-box tests: runs the built programs as a user would,
// inside private namespaces, and talks to them over sockets and files.
//
// A test program linked with testkit_main moves itself into new mount,
// network, PID, IPC and UTS namespaces before any case runs:
//   - network: only `lo`, up; sysfs mounted afresh so /sys shows this namespace;
//   - files: private tmpfs over /tmp, /run (so /var/run and /var/lock too),
//     /sys/class/leds and /dev (device nodes re-created, private /dev/pts),
//     /dev/log bound to a datagram socket that the kit drains (syslog_records);
//   - processes: the test is PID 1 of its namespace, so everything it starts,
//     daemons that detach included, dies with it.
// Use the SandboxTest fixture: it skips (or fails when CI is set) where the
// namespaces cannot be had, and starts each case from a clean state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace testkit {

using Duration = std::chrono::milliseconds;
inline constexpr Duration default_timeout{10000};

// ---- sandbox -------------------------------------------------------------

// main() of a black-box test program: enters the sandbox, then runs `body`.
int run_in_sandbox(int argc, char **argv, int (*body)(int, char **));
bool in_sandbox();
const std::string &sandbox_problem();

// Kills every process of the sandbox that no live Process owns, gives the
// case a fresh network namespace and fresh /tmp, /run, /sys/class/leds.
void reset_sandbox();
void kill_strays();

class SandboxTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Where the built programs and test helpers are.
std::string program_path(std::string_view name);  // build/bin/<name>
std::string helper_path(std::string_view name);   // build/tests/<name>

// ---- processes -----------------------------------------------------------

enum class Stream { out, err };

struct ProcessOptions {
    std::string argv0{};             // defaults to the program's name
    std::string stdin_data{};        // written to the program's stdin at start
    bool close_stdin = true;         // close stdin after stdin_data
    std::vector<std::string> env{};  // extra NAME=value entries, replacing ours of that name
    std::string netns{};             // run inside /run/netns/<netns>
    std::string cwd{};               // working directory, if not inherited
};

class Process {
  public:
    // Starts `path` (a full path) with argv = argv0, args...
    Process(std::string path, std::vector<std::string> args, ProcessOptions options = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    void write_stdin(std::string_view data);
    void close_stdin();

    std::string out() const;  // everything read from stdout so far
    std::string err() const;
    std::string text(Stream s) const { return s == Stream::out ? out() : err(); }

    // Waits until the stream contains `needle` (true) or the time is up.
    bool wait_for(Stream s, std::string_view needle, Duration timeout = default_timeout);
    // Waits until the stream holds at least `count` line ends.
    bool wait_lines(Stream s, size_t count, Duration timeout = default_timeout);
    // Waits until both output streams are closed (the program and anything
    // that inherited them have ended or closed them).
    bool wait_output_closed(Duration timeout = default_timeout);

    // Exit code (128 + signal number when killed), or nothing on time-out.
    std::optional<int> wait_exit(Duration timeout = default_timeout);
    bool running();
    void signal(int sig);
    // SIGTERM, then SIGKILL after `grace`; returns what wait_exit gives.
    int stop(Duration grace = Duration{3000});

    struct Shared;  // output collected by the reader thread

  private:
    void reap(int options);
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int wake_fd_ = -1;
    std::optional<int> status_;
    std::shared_ptr<Shared> shared_;
    std::thread reader_;
};

// Starts build/bin/<name> with argv[0] = <name>.
std::unique_ptr<Process> start(std::string_view name, std::vector<std::string> args = {},
                               ProcessOptions options = {});

struct RunResult {
    int status = -1;  // exit code, 128 + signal, or -1 on time-out (then killed)
    std::string out;
    std::string err;
};
// Runs build/bin/<name> to its end.
RunResult run(std::string_view name, std::vector<std::string> args = {}, ProcessOptions options = {},
              Duration timeout = default_timeout);
// Runs any command (full path or PATH lookup) to its end.
RunResult run_command(std::vector<std::string> argv, ProcessOptions options = {},
                      Duration timeout = default_timeout);

// CPU time (user and system) the process has used so far, and during the
// next `window` (a measurement: this sleeps for the whole window).
Duration cpu_time(pid_t pid);
Duration cpu_time_during(pid_t pid, Duration window);

// An environment entry (for ProcessOptions::env): this process's
// ASAN_OPTIONS with `option` ("name=value") added.
std::string asan_options_with(std::string_view option);

// An environment entry (for ProcessOptions::env) that preloads the test
// helper `library` (a file name beside the test programs), after the
// sanitizer runtime when this process has one.
std::string preload_helper(const std::string &library);

// Environment entries (for ProcessOptions::env) that preload the test helper
// libfailing_recv.so: while the file `flag` exists, every receive on an IPv4
// datagram socket of the program fails with ENOMEM and takes nothing.
std::vector<std::string> failing_recv_env(const std::string &flag);

// Environment entries (for ProcessOptions::env) that preload the test helper
// libclock_step.so: the program's wall clock runs off by the seconds written
// in the file `step` (step_clock), its monotonic clocks untouched.
std::vector<std::string> clock_step_env(const std::string &step);
// Steps the wall clock of the programs started with clock_step_env(step) to
// `seconds` off the real time.
void step_clock(const std::string &step, long long seconds);

class NotifySocket;
// Options for a daemon under the stand-in manager `manager` with a 1 s
// watchdog and a wall clock that step_clock(step, ...) moves (now at 0).
ProcessOptions stepped_clock_under(const NotifySocket &manager, const std::string &step);

// ---- waiting -------------------------------------------------------------

// Polls `condition` until it holds (true) or the time is up (false).
bool eventually(const std::function<bool()> &condition, Duration timeout = default_timeout);

// True once something listens on the UDP / TCP port in this namespace.
bool udp_port_bound(uint16_t port);
bool tcp_port_listening(uint16_t port);
bool wait_udp_bound(uint16_t port, Duration timeout = default_timeout);
bool wait_tcp_listening(uint16_t port, Duration timeout = default_timeout);

// ---- bytes and files -----------------------------------------------------

std::string bytes(std::initializer_list<int> values);
std::string from_hex(std::string_view hex);  // "f1 06" or "F106"
std::string to_hex(std::string_view data);   // "f1 06"
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
void write_file(const std::string &path, std::string_view data, unsigned mode = 0644);
std::vector<std::string> list_dir(const std::string &path);  // sorted, without . and ..
std::vector<std::string> split_lines(std::string_view text);   // without the line ends

// ---- network -------------------------------------------------------------

struct Datagram {
    std::string data;
    std::string from_addr;
    uint16_t from_port = 0;
};

class UdpSocket {
  public:
    struct Options {
        std::string addr = "0.0.0.0";  // every member has a default, so
                                       // {.port = 10001} is enough
        uint16_t port = 0;
        bool reuse_addr = false;
        bool broadcast = false;
    };
    UdpSocket();  // bound to an ephemeral port on all addresses
    explicit UdpSocket(Options options);
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    int fd() const { return fd_; }
    uint16_t port() const;
    void send_to(const std::string &addr, uint16_t port, std::string_view data);
    std::optional<Datagram> receive(Duration timeout = default_timeout);

  private:
    int fd_ = -1;
};

class TcpConnection {
  public:
    // Connects, retrying until the listener is there or the time is up.
    static std::unique_ptr<TcpConnection> connect(const std::string &addr, uint16_t port,
                                                  Duration timeout = default_timeout);
    explicit TcpConnection(int fd) : fd_(fd) {}
    ~TcpConnection();
    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    int fd() const { return fd_; }
    void send(std::string_view data);
    // Reads until `count` bytes have arrived, the peer closes, or time is up.
    std::string receive(size_t count, Duration timeout = default_timeout);
    // True when the peer has closed (reads give end of file) within the time.
    bool wait_closed(Duration timeout = default_timeout);

  private:
    int fd_ = -1;
};

// A stand-in for the service manager's notification socket: a datagram
// socket at `path`; env() gives the NOTIFY_SOCKET entry for a program.
class NotifySocket {
  public:
    explicit NotifySocket(std::string path = "/run/notify.sock");
    ~NotifySocket();
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    std::string env() const { return "NOTIFY_SOCKET=" + path_; }
    // env() and a watchdog of `interval` (a joined loop wakes every half of it).
    std::vector<std::string> watchdog_env(Duration interval) const {
        return {env(), "WATCHDOG_USEC=" + std::to_string(interval.count() * 1000)};
    }
    const std::string &path() const { return path_; }
    // The next message, or nothing when none came within the time.
    std::optional<std::string> receive(Duration timeout = default_timeout);
    // Waits for a message that contains `needle`, taking those before it.
    bool wait_for(std::string_view needle, Duration timeout = default_timeout);
    // How many messages equal to `message` came during the whole `window`
    // (a measurement: this waits for the whole window).
    size_t count_during(std::string_view message, Duration window);
    // Whether the pings of a 1 s watchdog keep their rhythm over two seconds:
    // at least two (none stalled) and at most `most` (no burst).
    bool pings_in_rhythm(size_t most) {
        size_t pings = count_during("WATCHDOG=1", Duration{2000});
        return pings >= 2 && pings <= most;
    }
    // True once no message came for `gap`, after at most two that were
    // already under way (a daemon whose loops stopped sends no more pings).
    bool falls_silent(Duration gap);

  private:
    std::string path_;
    int fd_ = -1;
};

// Creates a broadcast-capable interface (one end of a veth pair, up, with an
// IPv4 address and broadcast address) in the current network namespace.
// `lo` has no broadcast flag, so programs that broadcast need this.
void add_broadcast_interface(const std::string &name, const std::string &cidr);

// Creates /run/netns/<name> with `lo` up (for ProcessOptions::netns).
void add_netns(const std::string &name);

// ---- system log ----------------------------------------------------------

struct SyslogRecord {
    int facility = -1;
    int severity = -1;
    std::string ident;
    int pid = -1;
    std::string message;
    std::string raw;
};

std::vector<SyslogRecord> syslog_records();
// Waits for a record whose message contains `needle`.
std::optional<SyslogRecord> wait_for_syslog(std::string_view needle, Duration timeout = default_timeout);
void clear_syslog();

}  // namespace testkit
