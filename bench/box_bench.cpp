// SPDX-License-Identifier: Apache-2.0
// box_bench: the spool, tunnel and monitor figures of the box, each beside a
// bare baseline measured in the same run on the same machine. Runs the
// built programs as a user would, idle or loaded, inside the test kit's
// private namespaces. Prints one Markdown table on standard output.
//
//   box_bench [idle_seconds [section...]]
//
// idle_seconds (default 60) is how long the idle daemons are watched;
// sections: mt tunnel rates decoder monitors idle modem panel ground (default: all).
#include "dpl.h"
#include "sbdpush.h"
#include "testkit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sched.h>
#include <stdlib.h>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testkit;
using Clock = std::chrono::steady_clock;

namespace {

// ---- figures ---------------------------------------------------------------

struct Row {
    // The four strings become the cells of one table row, printed in this order with %s. A '|' or
    // a line break inside one would split the row.
    std::string figure;
    std::string measured;
    std::string baseline;
    std::string note;
};
// Shared by every section: each appends its rows in the order it runs, and bench_main prints them
// once at the end. A failed must() exits before that, so a broken run leaves no half table on
// standard output.
std::vector<Row> rows;

// All arguments are doubles, so counts need "%.0f" and a "%d" would read the wrong type. Arguments
// the format does not use are ignored, and the text is cut at 127 characters.
std::string format(const char *fmt, double a, double b = 0, double c = 0) {
    char text[128];
    snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

// Keeps fractions: 250 microseconds come out as 0.25.
double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Percentiles {
    double p50, p99, max;
};
// Takes its own copy to sort, so callers can pass the same samples again, as the sections do with
// the bare inotify figures. No samples give three zeros.
Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return {0, 0, 0};
    // Picks a measured value and does not interpolate: of 400 samples p50 is the one at index 200
    // and p99 the one at index 396. The min() keeps the index inside the array for a q near 1.
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
    return {at(0.5), at(0.99), samples.back()};
}
std::string show(const Percentiles &p) { return format("p50 %.3f / p99 %.3f / max %.1f ms", p.p50, p.p99, p.max); }

// Idle arrivals: a message now and then, at no fixed phase of anything.
std::minstd_rand gaps(42);
// Sleeps 5 to 49 ms, as gaps() % 45 is 0 to 44. The generator has a fixed seed, so every run with
// the same sections goes through the same gaps.
void idle_gap() { std::this_thread::sleep_for(std::chrono::milliseconds(5 + gaps() % 45)); }

// Ends the whole process, also when called from a helper thread such as those of in_netns or
// InstantTransceiver. Used where a figure would mean nothing after the failure.
void must(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "box_bench: %s\n", what);
        exit(1);
    }
}

// The argument list is a copy, so that "ip" can be put in front of it. The tool's own error text
// goes into the message when it fails.
void run_ip(std::vector<std::string> args, const std::string &netns = "") {
    args.insert(args.begin(), "ip");
    auto r = run_command(args, {.netns = netns});
    must(r.status == 0, ("ip failed: " + r.err).c_str());
}

// setns() with CLONE_NEWNET moves just the calling thread, so a short-lived thread enters the
// namespace and the caller stays where it was. Sockets opened in `body` remain in that namespace
// after the thread has ended, which tunnel_latency relies on. The join keeps the captured
// references valid.
void in_netns(const std::string &netns, const std::function<void()> &body) {
    std::thread worker([&] {
        int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        must(fd >= 0 && setns(fd, CLONE_NEWNET) == 0, "setns failed");
        close(fd);
        body();
    });
    worker.join();
}

// /proc/sys/net shows the network namespace of the thread that opens it, so this acts on the
// caller's. "default" is what later interfaces start with, so calling it before ferry0 is created
// covers that one too and spares it the kernel's own IPv6 traffic.
void disable_ipv6() {
    for (const char *conf : {"all", "default"})
        write_file(std::string("/proc/sys/net/ipv6/conf/") + conf + "/disable_ipv6", "1");
}

// Waits for `count` events of `mask` on an inotify descriptor.
bool wait_events(int fd, uint32_t mask, int count, int timeout_ms = 20000) {
    // Aligned because the bytes are read through an inotify_event pointer below.
    alignas(inotify_event) char buf[8192];
    while (count > 0) {
        pollfd p = {fd, POLLIN, 0};
        // The timeout starts anew for each read, so it limits the silence between events and not
        // the whole wait.
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        // One read can return many events. Those past `count` are consumed as well, so callers ask
        // for as many as they have caused.
        ssize_t n = read(fd, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            auto *e = reinterpret_cast<inotify_event *>(buf + at);
            if (e->mask & mask)
                count--;
            // Records vary in length: a fixed header, then e->len bytes of file name with padding.
            // Stepping by the header alone would land inside a name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return true;
}

// Names are ten digits with leading zeros, so their text order is their number order: count 2 from
// first 1 makes 0000000001.sbd and 0000000002.sbd. A count of 0 still creates the directory, which
// callers use. Only the last path component is created.
void fill_dir(const std::string &dir, int count, int first) {
    mkdir(dir.c_str(), 0755);
    char path[512];
    for (int i = 0; i < count; i++) {
        snprintf(path, sizeof path, "%s/%010d.sbd", dir.c_str(), first + i);
        write_file(path, "waiting");
    }
}

// The sum over every thread of `pid` of what `value_of` reads from the
// thread's /proc/<pid>/task/<tid>/<file>.
template <typename Read> double sum_over_threads(pid_t pid, const char *file, Read value_of) {
    // Stays 0 when the process has no task directory. A thread that ends during the walk gives a
    // stream that failed to open, for which the readers passed in here return 0.
    double total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            // Skips "." and ".."; the other entries are thread ids.
            if (e->d_name[0] == '.')
                continue;
            std::ifstream stream(dir + "/" + e->d_name + "/" + file);
            total += value_of(stream);
        }
        closedir(d);
    }
    return total;
}

// CPU time of every thread of `pid`, in nanoseconds.
double cpu_ns(pid_t pid) {
    return sum_over_threads(pid, "schedstat", [](std::ifstream &schedstat) {
        // The first number in schedstat is the time spent on a CPU. It stays 0 if the file cannot
        // be read.
        double ns = 0;
        schedstat >> ns;
        return ns;
    });
}

// ---- bare baselines ----------------------------------------------------------

// Time from a rename to a thread blocked in read() on an inotify watch.
std::vector<double> bare_inotify_wakeups(int samples) {
    const std::string dir = "/tmp/bare-watch";
    mkdir(dir.c_str(), 0755);
    int fd = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO);
    // The steady clock's tick count at the waiter's last wake-up, with 0 for none yet.
    std::atomic<int64_t> woke{0};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        alignas(inotify_event) char buf[4096];
        while (!done && read(fd, buf, sizeof buf) > 0)
            woke = Clock::now().time_since_epoch().count();
    });
    std::vector<double> ms;
    for (int i = 0; i < samples; i++) {
        // The staged file lies in the watched directory, but the watch asks for IN_MOVED_TO alone,
        // so creating and writing it does not wake the waiter.
        write_file(dir + "/staged", "x");
        idle_gap();
        // Cleared before t0 is taken, so the stamp found afterwards belongs to this rename and not
        // to the previous one.
        woke = 0;
        auto t0 = Clock::now();
        rename((dir + "/staged").c_str(), (dir + "/f" + std::to_string(i)).c_str());
        // The waiter takes the stamp itself, so a late turn of this loop adds nothing to the
        // sample.
        while (woke == 0)
            sched_yield();
        ms.push_back(ms_between(t0, Clock::time_point(Clock::duration(woke.load()))));
    }
    // The waiter looks at `done` only between reads, so one more rename is needed to bring it out
    // of a blocked read(). Without it the join would never return.
    done = true;
    write_file(dir + "/staged", "x");
    rename((dir + "/staged").c_str(), (dir + "/last").c_str());
    waiter.join();
    close(fd);
    return ms;
}

// CPU time of the calling thread, in nanoseconds.
double own_thread_ns() {
    // This clock counts the calling thread alone, so it must be read on the thread being measured.
    // Other threads are read through their schedstat file instead.
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// A rate and the CPU time spent per file by the one that made the files.
struct FileRate {
    // The push benchmarks use the same pair for pushes per second and CPU per push.
    double per_second;
    // Microseconds. In the comparisons with a daemon it is the CPU time of all the daemon's
    // threads, without the sender's.
    double cpu_us;
};

// Files per second made with create, write, close, rename in `dir`.
FileRate bare_files_per_second(const std::string &dir, int files, int first) {
    mkdir(dir.c_str(), 0755);
    // 100 bytes, the same size as the datagrams mo_files_per_second sends.
    const std::string message(100, 'm');
    char path[512], tmp[520];
    auto t0 = Clock::now();
    double cpu0 = own_thread_ns();
    for (int i = 0; i < files; i++) {
        snprintf(path, sizeof path, "%s/%010d.sbd", dir.c_str(), first + i);
        // The message is written under a second name and renamed when complete, so a name ending
        // in .sbd never stands for a half-written file.
        snprintf(tmp, sizeof tmp, "%s.tmp", path);
        // O_EXCL makes a leftover temporary file an error that ends the run.
        int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL, 0600);
        must(fd >= 0 && write(fd, message.data(), message.size()) > 0, "bare write failed");
        close(fd);
        must(rename(tmp, path) == 0, "bare rename failed");
    }
    // Milliseconds become seconds for the rate, and nanoseconds become microseconds per file.
    // 20,000 files in 500 ms with 200 ms of CPU time give 40,000/s and 2e8 / 20,000 / 1000 = 10
    // us.
    return {files / (ms_between(t0, Clock::now()) / 1000), (own_thread_ns() - cpu0) / files / 1000};
}

// ---- MT delivery ---------------------------------------------------------------

void mt_latency(int samples, const std::vector<double> &bare) {
    reset_sandbox();
    for (const char *dir : {"/tmp/sbd", "/tmp/sbd/inbox", "/tmp/sbd/outbox", "/tmp/sbd/stage"})
        mkdir(dir, 0755);
    add_broadcast_interface("bc0", "198.18.5.1/24");
    UdpSocket udp({.port = 11101, .reuse_addr = true});
    auto bridge = start("burstgate", {"-l", "/tmp/sbd"});
    must(wait_tcp_listening(11102), "burstgate did not start");
    auto tcp = TcpConnection::connect("127.0.0.1", 11102);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // client thread in its poll

    std::vector<double> to_tcp, to_udp;
    char payload[101];
    for (int i = 0; i < samples; i++) {
        // Left-justified and padded with spaces to exactly 100 characters, plus the terminator in
        // byte 101. Message 7 is "7" and 99 spaces, so every message has the same size and differs
        // from the others.
        snprintf(payload, sizeof payload, "%-100d", i);
        std::string name = std::to_string(1000000 + i) + ".sbd";
        // Written outside the inbox and then renamed within /tmp/sbd, so the file appears in the
        // inbox complete and in one step. The write falls before the idle gap and outside the
        // measured time.
        write_file("/tmp/sbd/stage/" + name, payload);
        idle_gap();
        auto t0 = Clock::now();
        rename(("/tmp/sbd/stage/" + name).c_str(), ("/tmp/sbd/inbox/" + name).c_str());
        bool got_tcp = false, got_udp = false;
        size_t tcp_bytes = 0;
        char buf[8192];
        // Both receivers are watched in one loop, so neither is timed only after the other has
        // finished.
        while (!got_tcp || !got_udp) {
            pollfd p[] = {{tcp->fd(), POLLIN, 0}, {udp.fd(), POLLIN, 0}};
            must(poll(p, 2, 5000) > 0, "MT message not delivered");
            // Taken once, right after poll() returns, so the time spent receiving one copy is not
            // charged to the other.
            auto now = Clock::now();
            if (p[0].revents & POLLIN) {
                // TCP keeps no message boundaries, so bytes are summed until the message is whole:
                // 60 and then 40 count as delivered at the second read. The max() turns a failed
                // recv() of -1 into 0, which would otherwise wrap around in size_t.
                tcp_bytes += static_cast<size_t>(std::max<ssize_t>(0, recv(tcp->fd(), buf, sizeof buf, 0)));
                if (!got_tcp && tcp_bytes >= 100) {
                    got_tcp = true;
                    tcp_bytes -= 100;
                    to_tcp.push_back(ms_between(t0, now));
                }
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = recv(udp.fd(), buf, sizeof buf, 0);
                // Only a datagram equal to this sample's payload counts; any other is read and
                // passed over, and the loop goes on waiting.
                if (!got_udp && n == 100 && memcmp(buf, payload, 100) == 0) {
                    got_udp = true;
                    to_udp.push_back(ms_between(t0, now));
                }
            }
        }
        // The looped-back copies of the broadcast.
        while (recv(udp.fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    Percentiles b = percentiles(bare);
    rows.push_back({"MT: rename into the inbox to the bytes at a TCP client", show(percentiles(to_tcp)),
                    "inotify wake-up: " + show(b), "goal p50 <= 1 ms, p99 <= 10 ms"});
    rows.push_back({"MT: rename into the inbox to the UDP broadcast", show(percentiles(to_udp)),
                    "inotify wake-up: " + show(b), "goal p50 <= 1 ms, p99 <= 10 ms"});
    bridge->stop();
}

// ---- tunnel ------------------------------------------------------------------------

struct Box {
    // The box's folder under /tmp, named after its side; server, client and locks lie below it.
    std::string root;
    // The running pktferry, owned here until idle_wakeups moves it into its own list.
    std::unique_ptr<Process> ferry;
};

Box start_box(const std::string &side, const std::string &local, const std::string &peer,
              const std::string &netns) {
    Box box{"/tmp/" + side, nullptr};
    // The empty entry comes first because it creates the root itself, without which the other
    // three mkdir calls would fail. Directories that already exist are left as they are, so
    // reader_files_per_second can fill the server folder beforehand.
    for (const char *sub : {"", "/server", "/client", "/locks"})
        mkdir((box.root + sub).c_str(), 0755);
    box.ferry = start("pktferry", {"-i", "ferry0", "-s", box.root + "/server", "-c", box.root + "/client", "-l",
                                   box.root + "/locks"},
                      {.netns = netns});
    // The ip commands below need ferry0 to exist, so they wait for pktferry to announce it on
    // standard error.
    must(box.ferry->wait_for(Stream::err, "Starting up tunnel ferry0"), "pktferry did not start");
    run_ip({"addr", "add", local, "peer", peer, "dev", "ferry0"}, netns);
    run_ip({"link", "set", "ferry0", "up"}, netns);
    return box;
}

// Stamps the latest event of each watched directory as it happens, from a
// thread of its own that sleeps in read().
class EventClock {
  public:
    // A directory's position in `dirs` is the index to pass to first_since_clear() and seen().
    // last_ has four slots, so four directories are the limit.
    explicit EventClock(const std::vector<std::pair<std::string, uint32_t>> &dirs) {
        // All watches are in place before the thread starts, so wds_ does not change while the
        // thread reads it.
        for (const auto &[dir, mask] : dirs)
            wds_.push_back(inotify_add_watch(fd_, dir.c_str(), mask));
        thread_ = std::thread([this] {
            alignas(inotify_event) char buf[8192];
            ssize_t n;
            while (!done_ && (n = read(fd_, buf, sizeof buf)) > 0) {
                // One stamp for all events of a read, taken before they are parsed so that the
                // parsing is not counted.
                int64_t now = Clock::now().time_since_epoch().count();
                for (ssize_t at = 0; at < n;) {
                    auto *e = reinterpret_cast<inotify_event *>(buf + at);
                    // A slot is written only while it is 0, so it holds the first event since
                    // clear(); later ones in the same directory leave it alone.
                    for (size_t i = 0; i < wds_.size(); i++)
                        if (e->wd == wds_[i] && last_[i] == 0)
                            last_[i] = now;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
        });
    }
    ~EventClock() {
        done_ = true;
        close(fd_);  // the thread ends with its next event, or at exit
        thread_.detach();
    }
    // Call it before each probe. Until then the slots keep the previous probe's stamps and take no
    // new ones.
    void clear() {
        for (auto &t : last_)
            t = 0;
    }
    // Without an event this is the clock's zero point and not a usable time, so check seen()
    // first.
    Clock::time_point first_since_clear(size_t i) const { return Clock::time_point(Clock::duration(last_[i].load())); }
    bool seen(size_t i) const { return last_[i] != 0; }

  private:
    int fd_ = inotify_init1(IN_CLOEXEC);
    std::vector<int> wds_;
    // Written by the thread and read by the measuring one, hence atomic; 0 stands for no event
    // yet.
    std::atomic<int64_t> last_[4]{};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void tunnel_latency(int samples, const std::vector<double> &bare) {
    reset_sandbox();
    for (const char *side : {"west", "east"}) {
        add_netns(side);
        // Done in each namespace before its box starts, so that ferry0 is created with IPv6
        // already off.
        in_netns(side, disable_ipv6);
    }
    Box west = start_box("west", "198.18.0.1", "198.18.0.2", "west");
    Box east = start_box("east", "198.18.0.2", "198.18.0.1", "east");
    // The two mappings cross over: what west puts in its server folder goes to east's client
    // folder, and the reverse. Each names the lock folder of the receiving side.
    auto modem = start("sim-modem", {"-d", "0", "/tmp/west/server=/tmp/east/client@/tmp/east/locks",
                                     "/tmp/east/server=/tmp/west/client@/tmp/west/locks"});
    std::unique_ptr<UdpSocket> client, server;
    // A socket belongs to the namespace of the thread that creates it. Each is therefore opened
    // inside its own side and used from this thread afterwards.
    in_netns("west", [&] { client = std::make_unique<UdpSocket>(); });
    in_netns("east", [&] { server = std::make_unique<UdpSocket>(UdpSocket::Options{.addr = "198.18.0.2", .port = 7000}); });
    // The modem's share: from the MO file in place to the MT file complete.
    EventClock clock({{"/tmp/west/server", IN_MOVED_TO}, {"/tmp/east/client", IN_CLOSE_WRITE}});

    std::vector<double> total, modem_share, ferry_share;
    for (int i = 0; i < samples; i++) {
        idle_gap();
        clock.clear();
        std::string payload = "probe " + std::to_string(i);
        auto t0 = Clock::now();
        client->send_to("198.18.0.2", 7000, payload);
        auto got = server->receive(Duration{5000});
        auto t1 = Clock::now();
        // The probe's number is part of the payload, so a late copy of an earlier probe ends the
        // run and is not timed as this one.
        must(got && got->data == payload, "probe lost in the tunnel");
        total.push_back(ms_between(t0, t1));
        // The stamps come from another thread, which may not have run yet when the packet is
        // already here. Such a probe counts towards the total only, and the modem row's note tells
        // how many were stamped.
        if (clock.seen(0) && clock.seen(1)) {
            double modem_ms = ms_between(clock.first_since_clear(0), clock.first_since_clear(1));
            modem_share.push_back(modem_ms);
            // The rest of the way after taking off the modem's share: 1.8 ms in all with stamps
            // 0.7 ms apart leaves 1.1 ms for the two boxes.
            ferry_share.push_back(ms_between(t0, t1) - modem_ms);
        }
    }
    Percentiles b = percentiles(bare);
    rows.push_back({"Tunnel: UDP packet one way through two boxes and sim-modem -d 0", show(percentiles(total)),
                    "2 inotify wake-ups: " + format("p50 %.3f ms", 2 * b.p50),
                    "goal p50 <= 2 ms + the modem's own delay"});
    rows.push_back({"Tunnel: sim-modem's own delay (MO file in place to MT file written)",
                    show(percentiles(modem_share)), "1 inotify wake-up: " + format("p50 %.3f ms", b.p50),
                    format("%.0f of %.0f samples stamped", static_cast<double>(modem_share.size()), samples)});
    rows.push_back({"Tunnel: one way less the modem's delay (both pktferry boxes)", show(percentiles(ferry_share)),
                    "", "goal p50 <= 2 ms"});
    modem->stop();
}

// ---- idle wake-ups -------------------------------------------------------------------

// Voluntary context switches of every thread of `pid`: each is one sleep
// that ended, a wake-up.
long wakeups(pid_t pid) {
    return static_cast<long>(sum_over_threads(pid, "status", [](std::ifstream &status) {
        // Compared at the start of the line only, so "nonvoluntary_ctxt_switches:", which contains
        // the same words, does not match.
        static constexpr char key[] = "voluntary_ctxt_switches:";
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0)
                return atof(line.c_str() + strlen(key));
        // Must stay a double: atof() returns one as well, and a lambda with a deduced type needs
        // all its returns to agree.
        return 0.0;
    }));
}

void idle_wakeups(int seconds) {
    reset_sandbox();
    disable_ipv6();
    for (const char *dir : {"/tmp/sbd", "/tmp/sbd/inbox", "/tmp/sbd/outbox"})
        mkdir(dir, 0755);
    // As under systemd with the shipped units: WatchdogSec=60s, so that the
    // daemons' own pings count among their wake-ups.
    NotifySocket manager;
    // Set before the daemons start, because a child takes its environment at start. WATCHDOG_USEC
    // is in microseconds, so 60000000 is the 60 seconds named above.
    setenv("NOTIFY_SOCKET", manager.path().c_str(), 1);
    setenv("WATCHDOG_USEC", "60000000", 1);
    // The bare loop has to be added last: back() is taken as the baseline, and the loop that
    // writes the rows stops one short of the end.
    std::vector<std::pair<std::string, std::unique_ptr<Process>>> daemons;
    daemons.emplace_back("burstgate", start("burstgate", {"-l", "/tmp/sbd"}));
    Box box = start_box("ferry", "198.18.0.1", "198.18.0.2", "");
    daemons.emplace_back("pktferry", std::move(box.ferry));
    daemons.emplace_back("linkscope dpl", start("linkscope", {"dpl"}));
    daemons.emplace_back("primscope", start("primscope"));
    daemons.emplace_back("statuslamp", start("statuslamp"));
    daemons.emplace_back("sim-modem", start("sim-modem", {"/tmp/sbd/outbox=/tmp/sbd/inbox"}));
    // The bare baseline: a process blocked in recv().
    daemons.emplace_back("bare recv loop (sim-peer udp-echo)", start("sim-peer", {"udp-echo", "9999"}));
    must(wait_udp_bound(10001) && wait_udp_bound(10101) && wait_udp_bound(9999), "daemons did not start");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // start-up done

    // before[i] belongs to daemons[i]. Only the growth from here on is reported, which leaves the
    // start-up out.
    std::vector<long> before;
    for (auto &[name, p] : daemons)
        before.push_back(wakeups(p->pid()));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Scales the count to one minute: after 30 seconds the factor is 2, so 3 wake-ups are shown as
    // 6. With the default of 60 it is 1.
    double per_minute = 60.0 / seconds;
    double bare = (wakeups(daemons.back().second->pid()) - before.back()) * per_minute;
    for (size_t i = 0; i + 1 < daemons.size(); i++) {
        auto &[name, p] = daemons[i];
        double n = (wakeups(p->pid()) - before[i]) * per_minute;
        bool watchdog = name == "pktferry" || name == "burstgate" || name == "statuslamp";
        std::string note = watchdog ? "goal <= 5 (watchdog pings, WatchdogSec=60s)" : "goal: datagrams only (0)";
        // The counters of a daemon that has ended say nothing about idling, so the row is marked
        // instead of passing for a good figure.
        if (!p->running())
            note += "; ENDED EARLY";
        rows.push_back({"Idle wake-ups per minute: " + name, format("%.0f", n),
                        "bare recv loop: " + format("%.0f", bare), note});
    }
    for (auto &[name, p] : daemons)
        p->stop();
    // Removed again so that daemons started by later sections do not inherit the watchdog
    // settings.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
}

// ---- the web console ---------------------------------------------------------------

// A value of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
double status_kib(pid_t pid, const char *key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The key must be followed directly by ':', so a longer name that begins with it is not taken.
    // atof() skips the blanks and stops at the unit. The result is 0 if the process or the key is
    // not found.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0 && line[strlen(key)] == ':')
            return atof(line.c_str() + strlen(key) + 1);
    return 0;
}

void publish_kst(int n) {
    // Data carries n itself, which is how panel_figures recognises each change in the stream;
    // Signal runs through 0 to 5, so n = 8 gives 2. The text is written to a second file and
    // renamed, so a reader never finds it half written.
    write_file("/tmp/kst.status.tmp", "Data=" + std::to_string(n) + "\nSignal=" + std::to_string(n % 6) +
                                          "\nStatus=Idle\nError=OK\n");
    rename("/tmp/kst.status.tmp", "/tmp/kst.status");
}

// boxpanel idle with no client (wake-ups, memory), then the time from a
// rename of /tmp/kst.status to the changed overview arriving at a client of
// its event stream, beside a bare inotify wake-up.
void panel_figures(int seconds, const std::vector<double> &bare) {
    reset_sandbox();
    disable_ipv6();
    for (const char *dir : {"/tmp/sbd", "/tmp/sbd/inbox", "/tmp/sbd/outbox"})
        mkdir(dir, 0755);
    must(run("boxpanel", {"--users", "/tmp/users", "--add-user", "bench"}, {.stdin_data = "bench\n"}).status == 0,
         "boxpanel --add-user failed");
    // The status file exists before boxpanel starts, so the changes timed later replace a file and
    // do not create the first one.
    publish_kst(0);
    auto bridge = start("burstgate", {"-u"});
    auto panel = start("boxpanel", {"--listen", "127.0.0.1:8080", "--users", "/tmp/users", "--history", "/tmp/ph"});
    auto idle = start("sim-peer", {"udp-echo", "9999"});
    must(wait_tcp_listening(8080) && wait_tcp_listening(11102) && wait_udp_bound(9999), "boxpanel did not start");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the bridge connection made

    // Both counts are taken over the same stretch of time, so the bare loop saw the same machine
    // as the panel.
    long before = wakeups(panel->pid()), before_bare = wakeups(idle->pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double per_minute = 60.0 / seconds;
    rows.push_back({"Idle wake-ups per minute: boxpanel (no client)",
                    format("%.0f", (wakeups(panel->pid()) - before) * per_minute),
                    "bare recv loop: " + format("%.0f", (wakeups(idle->pid()) - before_bare) * per_minute),
                    "goal 0"});
    rows.push_back({"boxpanel resident memory, idle", format("%.0f KiB", status_kib(panel->pid(), "VmRSS")), "",
                    "goal < 8 MiB"});

    auto login = TcpConnection::connect("127.0.0.1", 8080);
    // Content-Length is the exact length of the form body, 10 + 1 + 14 = 25 bytes, and must change
    // with it.
    login->send("POST /api/login HTTP/1.1\r\nHost: b\r\nConnection: close\r\nContent-Type: "
                "application/x-www-form-urlencoded\r\nContent-Length: 25\r\n\r\nuser=bench&password=bench");
    std::string answer = login->receive(1 << 16);
    size_t at = answer.find("boxpanel_session=");
    must(at != std::string::npos, "boxpanel login failed");
    // Cuts the answer from the cookie's name up to the next ';', which leaves out the attributes,
    // so the text can go straight into the Cookie header.
    std::string cookie = answer.substr(at, answer.find(';', at) - at);
    // A second connection, as the login asked for its own to be closed.
    auto events = TcpConnection::connect("127.0.0.1", 8080);
    events->send("GET /api/events HTTP/1.1\r\nHost: b\r\nCookie: " + cookie + "\r\n\r\n");
    std::string seen;
    // Gathers the stream in `seen` until the needle turns up, so a needle split over two reads is
    // still found. Gives up after 5 seconds of silence or when the connection ends. Clearing
    // `seen` on success lets the next call match only what is read later.
    auto wait_text = [&](const std::string &needle) {
        char buffer[16384];
        while (seen.find(needle) == std::string::npos) {
            pollfd p{events->fd(), POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return false;
            ssize_t n = recv(events->fd(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            seen.append(buffer, static_cast<size_t>(n));
        }
        seen.clear();
        return true;
    };
    // The first event shows that the stream is running, so its set-up does not fall into the first
    // sample.
    must(wait_text("event: messages"), "no event stream");
    std::vector<double> ms;
    // Starts at 1 because 0 is already published, so each round is a real change of the file.
    for (int i = 1; i <= 300; i++) {
        idle_gap();
        auto t0 = Clock::now();
        publish_kst(i);
        // The closing quote is part of the needle; without it, waiting for 1 would also accept 10.
        must(wait_text("\"Data\":\"" + std::to_string(i) + "\""), "the change did not reach the event stream");
        ms.push_back(ms_between(t0, Clock::now()));
    }
    Percentiles b = percentiles(bare);
    rows.push_back({"boxpanel: rename of /tmp/kst.status to the overview event at a client", show(percentiles(ms)),
                    "inotify wake-up: " + format("p50 %.3f ms", b.p50), "goal p50 < 100 ms"});
    // VmHWM is the highest resident size since the process started, so it includes the login and
    // the event stream.
    rows.push_back({"boxpanel resident memory, peak with a client", format("%.0f KiB", status_kib(panel->pid(), "VmHWM")),
                    "", "a login hashes with 8 MiB"});
    events.reset();
    panel->stop();
    bridge->stop();
    idle->stop();
}

// ---- file rates --------------------------------------------------------------------

constexpr int waiting_files = 10000;
// How many datagrams are sent before their files are awaited. It bounds what can queue up in front
// of the daemon, so the loop runs at the daemon's pace.
constexpr int window = 64;

FileRate mo_files_per_second(int files, int waiting) {
    reset_sandbox();
    for (const char *dir : {"/tmp/sbd", "/tmp/sbd/inbox"})
        mkdir(dir, 0755);
    fill_dir("/tmp/sbd/outbox", waiting, 0);  // from before a restart, not yet sent
    // The watch is set before burstgate starts, so no file it makes can be missed.
    int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, "/tmp/sbd/outbox", IN_MOVED_TO);
    auto bridge = start("burstgate", {"-l", "/tmp/sbd"});
    must(wait_udp_bound(10101), "burstgate did not start");
    UdpSocket sender;
    const std::string message(100, 'm');
    // The first datagram after a restart skips the names still waiting.
    sender.send_to("127.0.0.1", 10101, message);
    must(wait_events(watch, IN_MOVED_TO, 1), "MO file missing");
    // Timing starts after the first file, so the cost of coping with the waiting names is not
    // spread over the measured ones.
    auto t0 = Clock::now();
    double cpu0 = cpu_ns(bridge->pid());
    for (int sent = 0; sent < files; sent += window) {
        for (int i = 0; i < window; i++)
            sender.send_to("127.0.0.1", 10101, message);
        must(wait_events(watch, IN_MOVED_TO, window), "MO files missing");
    }
    // The CPU figure covers all threads of burstgate; the sender's own time is not in it, though
    // the rate depends on both.
    FileRate rate = {files / (ms_between(t0, Clock::now()) / 1000), (cpu_ns(bridge->pid()) - cpu0) / files / 1000};
    close(watch);
    bridge->stop();
    return rate;
}

FileRate reader_files_per_second(int files, int waiting) {
    reset_sandbox();
    disable_ipv6();
    // Made here because fill_dir creates just the last folder of its path; start_box later finds
    // both in place.
    mkdir("/tmp/ferry", 0755);
    // The files are there before pktferry starts, as they would be after a restart.
    fill_dir("/tmp/ferry/server", waiting, 1);
    Box box = start_box("ferry", "198.18.0.1", "198.18.0.2", "");
    // Packets wait in the interface's queue until pktferry reads them. 4000 is far above the
    // window of 64, so a burst is not dropped there.
    run_ip({"link", "set", "ferry0", "txqueuelen", "4000"});
    int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, "/tmp/ferry/server", IN_MOVED_TO);
    UdpSocket sender;
    // 72 bytes of payload, 8 of UDP header and 20 of IPv4 header make 100.
    const std::string payload(72, 'p');  // 100-byte packets
    // The first packet after the start lists the files already waiting.
    sender.send_to("198.18.0.2", 9000, payload);
    must(wait_events(watch, IN_MOVED_TO, 1), "reader file missing");
    auto t0 = Clock::now();
    double cpu0 = cpu_ns(box.ferry->pid());
    for (int sent = 0; sent < files; sent += window) {
        for (int i = 0; i < window; i++)
            sender.send_to("198.18.0.2", 9000, payload);
        must(wait_events(watch, IN_MOVED_TO, window), "reader files missing");
    }
    FileRate rate = {files / (ms_between(t0, Clock::now()) / 1000), (cpu_ns(box.ferry->pid()) - cpu0) / files / 1000};
    close(watch);
    box.ferry->stop();
    return rate;
}

// The middle value after sorting: index 1 of 3. An even count gives the upper of the two middle
// ones. There must be at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each figure is the median of `rounds` runs; within a round the bare loop
// and both programs run one right after the other, so a busy spell of the
// machine meets all of them alike.
void file_rates(int files, int rounds) {
    struct Samples {
        // The ratios are kept per round, and their median is reported rather than the ratio of two
        // medians. A round in which the whole machine was slow then still yields a fair ratio.
        std::vector<double> bare, bare_cpu, mo, mo_cpu, reader, reader_cpu, mo_ratio, reader_ratio;
    };
    const int waiting_counts[] = {0, waiting_files};
    // samples[w] goes with waiting_counts[w]: first an empty folder, then 10,000 files waiting.
    Samples samples[2];
    for (int round = 0; round < rounds; round++) {
        for (int w = 0; w < 2; w++) {
            int waiting = waiting_counts[w];
            Samples &s = samples[w];
            reset_sandbox();
            fill_dir("/tmp/bare", waiting, 0);
            // Numbering starts at 1,000,000, well above the waiting files 0 to 9,999, so no rename
            // replaces one of them.
            FileRate b = bare_files_per_second("/tmp/bare", files, 1000000);
            FileRate m = mo_files_per_second(files, waiting);
            FileRate r = reader_files_per_second(files, waiting);
            s.bare.push_back(b.per_second);
            s.bare_cpu.push_back(b.cpu_us);
            s.mo.push_back(m.per_second);
            s.mo_cpu.push_back(m.cpu_us);
            s.reader.push_back(r.per_second);
            s.reader_cpu.push_back(r.cpu_us);
            s.mo_ratio.push_back(m.per_second / b.per_second);
            s.reader_ratio.push_back(r.per_second / b.per_second);
        }
    }
    for (int w = 0; w < 2; w++) {
        const Samples &s = samples[w];
        std::string with = format("%.0f files waiting", waiting_counts[w]);
        std::string baseline =
            "create/write/rename loop: " + format("%.0f/s, %.1f us CPU/file", median(s.bare), median(s.bare_cpu));
        rows.push_back({"burstgate MO datagrams to outbox files, " + with,
                        format("%.0f/s, %.1f us CPU/file", median(s.mo), median(s.mo_cpu)), baseline,
                        format("rate ratio %.2f (goal >= 0.8)", median(s.mo_ratio))});
        rows.push_back({"pktferry reader packets to server files, " + with,
                        format("%.0f/s, %.1f us CPU/file", median(s.reader), median(s.reader_cpu)), baseline,
                        format("rate ratio %.2f (goal >= 0.8)", median(s.reader_ratio))});
    }
}

// ---- decoder and monitors --------------------------------------------------------------

const std::vector<std::vector<uint8_t>> primitives = {
    {0x81, 0x09, 0x00, 0xA8, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00},
    {0x81, 0x08, 0x00, 0xA8, 0x2D, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x03},
    {0x81, 0x05, 0x00, 0x14, 0x0F, 0x00, 0x00, 0x02, 0x00},
    {0x81, 0x05, 0x00, 0xA7, 0x12, 0x00, 0x00, 0x00, 0x00},
};

void decoder_rate() {
    dpl::FrameText text;
    long decoded = 0;
    auto t0 = Clock::now();
    // The clock is read once per 4,000 decodes, so its own cost hardly shows in the rate.
    while (ms_between(t0, Clock::now()) < 2000) {
        for (int i = 0; i < 1000; i++) {
            for (const auto &p : primitives) {
                text.clear();
                dpl::Decoded d = dpl::decode(p, dpl::Flavour::linkscope, text);
                // Emits no instruction, but tells the compiler that the result and the text are
                // used and memory may change. Without it the optimiser could drop a decode whose
                // result nobody reads.
                asm volatile("" : : "g"(&d), "g"(&text) : "memory");
                decoded++;
            }
        }
    }
    // Divides by the time that really passed, since the last batch ends a little after the two
    // seconds.
    rows.push_back({"DPL decoder primitives/s (one thread)", format("%.0f", decoded / (ms_between(t0, Clock::now()) / 1000)),
                    "", "mixed call, signal, status and INIT primitives"});
}

// A socket whose receive buffer holds a long burst, so a busy machine does
// not make it drop datagrams.
void large_receive_buffer(int fd) {
    // 8 MiB. SO_RCVBUFFORCE may go past the system's limit but needs CAP_NET_ADMIN. The result is
    // not checked: without the right the buffer keeps its old size.
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
}

// Counts line ends, so a last line that is still being written is left out.
size_t count_lines(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

void monitor_cpu(int datagrams) {
    reset_sandbox();
    add_broadcast_interface("bc0", "198.18.5.1/24");
    // statuslamp relays every datagram to UDP 10002: counted here.
    UdpSocket relays({.port = 10002, .reuse_addr = true});
    // Nobody reads this socket during the run, so the relays of all datagrams have to fit in its
    // buffer until they are counted afterwards.
    large_receive_buffer(relays.fd());
    // The order matters: the first two are counted by their output lines and the third by its
    // relays.
    std::vector<std::pair<std::string, std::unique_ptr<Process>>> monitors;
    monitors.emplace_back("linkscope dpl", start("linkscope", {"dpl"}));
    monitors.emplace_back("primscope", start("primscope"));
    monitors.emplace_back("statuslamp", start("statuslamp"));
    must(wait_udp_bound(10001), "monitors did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The bare baseline: a thread of this process in a recv() loop on the
    // same port, counted by its own CPU time.
    UdpSocket bare_socket({.port = 10001, .reuse_addr = true});
    large_receive_buffer(bare_socket.fd());
    // Set by the thread itself, as it alone can ask for its own id. 0 means that it has not
    // started yet, and the path below cannot be built before.
    std::atomic<pid_t> bare_tid{0};
    std::atomic<long> bare_count{0};
    std::thread bare([&] {
        bare_tid = static_cast<pid_t>(syscall(SYS_gettid));
        char buf[1024];
        while (recv(bare_socket.fd(), buf, sizeof buf, 0) > 0)
            bare_count++;
    });
    while (bare_tid == 0)
        sched_yield();
    std::string task = "/proc/self/task/" + std::to_string(bare_tid.load()) + "/schedstat";
    // Reads the bare thread's CPU time from outside, which the per-thread clock in own_thread_ns()
    // cannot do.
    auto thread_ns = [&] {
        std::ifstream in(task);
        double ns = 0;
        in >> ns;
        return ns;
    };

    std::string datagram = from_hex("f1 81 09 00 a8 27 00 00 00 00 00 14 00 00 06");
    UdpSocket sender({.broadcast = true});
    std::vector<double> before;
    std::vector<size_t> lines_before;
    // Snapshots after start-up, so neither the CPU time nor the output lines from before the first
    // datagram are counted.
    for (auto &[name, p] : monitors) {
        before.push_back(cpu_ns(p->pid()));
        lines_before.push_back(count_lines(p->out()));
    }
    double bare_before = thread_ns();
    for (int sent = 0; sent < datagrams; sent += 50) {
        for (int i = 0; i < 50; i++)
            sender.send_to("198.18.5.255", 10001, datagram);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // pacing: 5,000 a second
    }
    // The outcome is not checked: if datagrams were lost, the run goes on and the row's note shows
    // the lower count.
    eventually([&] { return bare_count >= datagrams; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the monitors catch up
    long relayed = 0;
    char buf[1024];
    while (recv(relays.fd(), buf, sizeof buf, MSG_DONTWAIT) > 0)
        relayed++;
    // Divided by the datagrams received and not by those sent; the max() avoids a division by zero
    // if none arrived.
    double bare_us = (thread_ns() - bare_before) / static_cast<double>(std::max(1L, bare_count.load())) / 1000;
    for (size_t i = 0; i < monitors.size(); i++) {
        auto &[name, p] = monitors[i];
        // Two lines (the primitive and its ACK) per datagram on the console
        // monitors; one relay per datagram from statuslamp.
        double handled = i < 2 ? static_cast<double>(count_lines(p->out()) - lines_before[i]) / 2
                               : static_cast<double>(relayed);
        // Nanoseconds to microseconds per handled datagram: 40,000 new lines are 20,000 datagrams,
        // and 400 ms of CPU time then gives 20 us each.
        double us = (cpu_ns(p->pid()) - before[i]) / std::max(1.0, handled) / 1000;
        rows.push_back({"Monitor CPU per datagram: " + name, format("%.1f us", us),
                        "bare recv loop: " + format("%.1f us", bare_us),
                        format("%.0f of %.0f datagrams handled (bare loop: %.0f)", handled, datagrams,
                               static_cast<double>(bare_count.load()))});
    }
    // Wakes the thread from its blocked recv(), which then returns 0 and ends the loop. Without it
    // the join would wait for ever.
    shutdown(bare_socket.fd(), SHUT_RDWR);
    bare.join();
    for (auto &[name, p] : monitors)
        p->stop();
}


// ---- sbdmodem: session start and idle wake-ups -------------------------------------

// A transceiver that answers at once, on the master side of a pseudo-
// terminal: echo off, verbose results, each session a success. It stamps
// the moment each "AT+SBDIX" line arrives.
class InstantTransceiver {
  public:
    // The program under test opens `link`, which points to the slave side, so the object must
    // exist before that program is started.
    explicit InstantTransceiver(const std::string &link) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        must(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0, "no pseudo-terminal");
        must(symlink(ptsname(master_), link.c_str()) == 0, "cannot link the pseudo-terminal");
        thread_ = std::thread([this] { serve(); });
    }
    ~InstantTransceiver() {
        // The thread notices the flag within its 100 ms poll. It is joined before the descriptor
        // is closed, so it never polls or reads a closed one.
        done_ = true;
        thread_.join();
        close(master_);
    }
    std::atomic<int64_t> session_at{0};  // steady clock count of the last AT+SBDIX

  private:
    void reply(const std::string &text) { must(write(master_, text.data(), text.size()) > 0, "pty write failed"); }
    // Gets one line without its '\r', on the thread of serve(). Commands with a value are matched
    // by their beginning, the others whole; all that are not listed get a plain OK.
    void command(const std::string &line) {
        if (line.rfind("AT+SBDIX", 0) == 0) {
            // Stamped before the answer is written, so the time to reply is not in the sample.
            session_at = Clock::now().time_since_epoch().count();
            // MO status 0 is a success, and the zeros after the sequence number say that no MT
            // message is waiting. The number goes up by one per session, starting from 1.
            reply("\r\n+SBDIX: 0, " + std::to_string(++momsn_) + ", 0, 0, 0, 0\r\n\r\nOK\r\n");
        } else if (line.rfind("AT+SBDWB=", 0) == 0) {
            // The length announced plus the 2 checksum bytes that follow the message:
            // "AT+SBDWB=40" makes serve() take the next 42 bytes as data. The 9 skips the
            // command's own text.
            binary_left_ = static_cast<size_t>(atoi(line.c_str() + 9)) + 2;
            reply("\r\nREADY\r\n");
        } else if (line == "AT+CGSN") {
            reply("\r\n300234010000009\r\n\r\nOK\r\n");
        } else if (line == "AT+SBDS") {
            reply("\r\n+SBDS: 0, " + std::to_string(momsn_) + ", 0, 0\r\n\r\nOK\r\n");
        } else if (line == "AT+SBDD0") {
            reply("\r\n0\r\n\r\nOK\r\n");
        } else {
            reply("\r\nOK\r\n");
        }
    }
    void serve() {
        std::string line;
        while (!done_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            ssize_t n = read(master_, buf, sizeof buf);
            // Goes byte by byte, because a read may end in the middle of a command or of a
            // message. `line` and binary_left_ carry the state over to the next read.
            for (ssize_t i = 0; i < n; i++) {
                // Message bytes are counted and thrown away and never looked at as text, since one
                // of them may be a '\r'. After the last one comes the result 0, for a message
                // stored.
                if (binary_left_ > 0) {
                    if (--binary_left_ == 0)
                        reply("\r\n0\r\n\r\nOK\r\n");
                } else if (buf[i] == '\r') {
                    command(line);
                    line.clear();
                } else {
                    // A command ends with '\r' alone; a '\n' would become the first character of
                    // the next line and keep it from matching.
                    line += buf[i];
                }
            }
        }
    }
    int master_ = -1;
    std::thread thread_;
    std::atomic<bool> done_{false};
    // This and momsn_ are touched by the serving thread only, so they need no lock.
    size_t binary_left_ = 0;
    int momsn_ = 0;
};

void modem_figures(int samples, int idle_seconds, const std::vector<double> &bare) {
    reset_sandbox();
    for (const char *dir : {"/tmp/msbd", "/tmp/msbd/inbox", "/tmp/msbd/outbox", "/tmp/msbd/stage"})
        mkdir(dir, 0755);
    // Declared before the modem process, so the pseudo-terminal is there when sbdmodem opens it
    // and stays until after sbdmodem is stopped.
    InstantTransceiver xcvr("/tmp/bench.tty");
    auto modem = start("sbdmodem", {"--device", "/tmp/bench.tty", "--spool", "/tmp/msbd", "--state-dir",
                                    "/tmp/msbd.state", "--status", "/tmp/msbd.status", "--lock-dir", "/tmp",
                                    "--mailbox-check", "0", "--log-level", "4"});
    // The first sample must not meet the modem's own set-up dialogue, so wait until the status
    // file reports idle.
    must(eventually([] { return file_exists("/tmp/msbd.status") && read_file("/tmp/msbd.status").find("state=idle") !=
                                                                        std::string::npos; }),
         "sbdmodem did not set the transceiver up");

    std::vector<double> ms;
    for (int i = 0; i < samples; i++) {
        std::string staged = "/tmp/msbd/stage/m", name = "/tmp/msbd/outbox/" + std::to_string(1000000000 + i) + ".sbd";
        write_file(staged, "an MO message of some forty bytes, or so");
        idle_gap();
        // Cleared after the idle gap and just before t0, so a stamp found below was made for this
        // file.
        xcvr.session_at = 0;
        auto t0 = Clock::now();
        rename(staged.c_str(), name.c_str());
        // A file that starts no session within 5 seconds is left out and does not end the run; the
        // row's note gives the number of samples kept.
        if (!eventually([&] { return xcvr.session_at != 0; }, Duration(5000)))
            continue;
        ms.push_back(ms_between(t0, Clock::time_point(Clock::duration(xcvr.session_at.load()))));
        // The next sample starts only when this file is gone, so sessions do not overlap and the
        // outbox is empty again.
        must(eventually([&] { return !file_exists(name); }), "sbdmodem did not delete a sent message");
    }
    Percentiles p = percentiles(ms), b = percentiles(bare);
    rows.push_back({"sbdmodem: MO file in place to the session's AT+SBDIX on the line", show(p),
                    "inotify wake-up: " + show(b),
                    format("%.0f of %.0f samples; includes the +SBDD0, +SBDWB and +SBDS exchanges", ms.size(),
                           samples)});

    auto baseline = start("sim-peer", {"udp-echo", "9999"});
    must(wait_udp_bound(9999), "sim-peer did not start");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the last session's records are out
    // Both processes are watched over the same stretch, as in the other idle figures.
    long modem_before = wakeups(modem->pid()), bare_before = wakeups(baseline->pid());
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double per_minute = 60.0 / idle_seconds;
    rows.push_back({"Idle wake-ups per minute: sbdmodem --mailbox-check 0",
                    format("%.0f", (wakeups(modem->pid()) - modem_before) * per_minute),
                    "bare recv loop: " + format("%.0f", (wakeups(baseline->pid()) - bare_before) * per_minute),
                    modem->running() ? "goal 0" : "goal 0; ENDED EARLY"});
    modem->stop();
    baseline->stop();
}

// ---- the ground server ---------------------------------------------------

constexpr int ground_boxes = 1000;
// sbdground gets the same port spelled out in its --mo-listen argument, so the two must be changed
// together.
constexpr uint16_t ground_port = 10801;

// One push per connection, one after the other, as the gateway makes them:
// connect, send, read the answer until the server closes.
void push_all(const std::vector<std::string> &pushes) {
    for (const std::string &bytes : pushes) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(ground_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        must(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0, "push connect");
        // The whole push has to go out in one call. MSG_NOSIGNAL makes a closed connection an
        // error for must() to report, where a SIGPIPE would end the process without a word.
        must(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()), "push send");
        char answer[64];
        // Waiting for the server to close keeps the pushes strictly one after the other. The bytes
        // of the answer are not checked.
        while (recv(fd, answer, sizeof answer, 0) > 0) {
        }
        close(fd);
    }
}

// The pushes of one round: a message for each box in turn.
std::vector<std::string> ground_pushes(int count, int round) {
    std::vector<std::string> pushes;
    std::string payload(80, 'p');
    for (int i = 0; i < count; i++) {
        sbdpush_mo mo;
        // Ten fixed digits and five for the box make 15, the same name push_rates gives the box's
        // folder. Push 2345 goes to box 345, that is 300000000000345.
        snprintf(mo.imei, sizeof mo.imei, "3000000000%05d", i % ground_boxes);
        // Goes up each time the boxes come round again and jumps by 100 per round: push 2345 of
        // round 1 has 2 + 100 = 102. No box gets a number twice as long as a round has at most 100
        // pushes per box.
        mo.momsn = static_cast<uint16_t>(i / ground_boxes + round * 100);
        mo.session_time = 1700000000u + static_cast<uint32_t>(round);
        mo.has_payload = true;
        mo.payload = {reinterpret_cast<const uint8_t *>(payload.data()), payload.size()};
        uint8_t out[256];
        sbdpush_error error;
        size_t n = sbdpush_encode_mo(mo, out, error);
        pushes.emplace_back(reinterpret_cast<const char *>(out), n);
    }
    return pushes;
}

// The bare baseline: a thread of this process accepts, reads the push's
// bytes, answers the 7-byte confirmation and closes; its own CPU time counts.
FileRate bare_pushes_per_second(const std::vector<std::string> &pushes) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets the port be bound again while connections of an earlier round are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(ground_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound and listening before the pushes begin, so the first connect is not refused even if the
    // thread has not started.
    must(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(listener, 128) == 0,
         "bare listener");
    std::atomic<pid_t> tid{0};
    // Written by the thread as its last act and read after the join.
    std::atomic<double> cpu{0};
    std::thread server([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        std::string task = "/proc/self/task/" + std::to_string(tid.load()) + "/schedstat";
        auto thread_ns = [&] {
            std::ifstream in(task);
            double ns = 0;
            in >> ns;
            return ns;
        };
        double before = thread_ns();
        const char answer[] = {1, 0, 4, 5, 0, 1, 1};
        char buf[4096];
        // Serves exactly as many connections as there are pushes, then ends by itself. push_all
        // works in the same order, so pushes[i] tells how many bytes to expect on connection i.
        for (size_t i = 0; i < pushes.size(); i++) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            size_t have = 0;
            // A push may arrive in several pieces, so it reads until the known length is there or
            // the sender stops.
            while (have < pushes[i].size()) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                have += static_cast<size_t>(n);
            }
            send(fd, answer, sizeof answer, MSG_NOSIGNAL);
            close(fd);
        }
        cpu = thread_ns() - before;
    });
    auto t0 = Clock::now();
    push_all(pushes);
    server.join();
    double seconds = ms_between(t0, Clock::now()) / 1000;
    close(listener);
    return {pushes.size() / seconds, cpu / static_cast<double>(pushes.size()) / 1000};
}

FileRate ground_pushes_per_second(const std::vector<std::string> &pushes) {
    auto ground = start("sbdground", {"--spool", "/tmp/ground", "--mo-listen", "127.0.0.1:10801", "--max-connections",
                                      "64", "--log-level", "3"});
    must(wait_tcp_listening(ground_port), "sbdground did not start");
    // Read once the server listens, so its CPU time up to that point is not counted.
    double cpu0 = cpu_ns(ground->pid());
    auto t0 = Clock::now();
    push_all(pushes);
    double seconds = ms_between(t0, Clock::now()) / 1000;
    FileRate rate = {pushes.size() / seconds, (cpu_ns(ground->pid()) - cpu0) / static_cast<double>(pushes.size()) / 1000};
    ground->stop();
    return rate;
}

// Each figure is the median of `rounds`; within a round the bare loop and
// sbdground run one right after the other.
void push_rates(int count, int rounds) {
    std::vector<double> bare, bare_cpu, ground, ground_cpu, ratio;
    for (int round = 0; round < rounds; round++) {
        reset_sandbox();
        // 1,000 boxes' folders, each with a message and an MT folder to watch.
        mkdir("/tmp/ground", 0755);
        // Folder names follow the same pattern as the IMEIs in ground_pushes, so each push meets a
        // folder that already holds a message.
        for (int b = 0; b < ground_boxes; b++) {
            char box[64];
            snprintf(box, sizeof box, "/tmp/ground/3000000000%05d", b);
            mkdir(box, 0755);
            fill_dir(std::string(box) + "/mo", 1, 1);
            mkdir((std::string(box) + "/mt").c_str(), 0755);
        }
        // Both servers get the very same bytes.
        std::vector<std::string> pushes = ground_pushes(count, round);
        // The bare server closes its listener before it returns, which frees the port for
        // sbdground.
        FileRate b = bare_pushes_per_second(pushes);
        FileRate g = ground_pushes_per_second(pushes);
        bare.push_back(b.per_second);
        bare_cpu.push_back(b.cpu_us);
        ground.push_back(g.per_second);
        ground_cpu.push_back(g.cpu_us);
        // Taken within the round, as in file_rates, so that both sides of the ratio saw the same
        // state of the machine.
        ratio.push_back(g.per_second / b.per_second);
    }
    rows.push_back({format("sbdground MO pushes stored (one connection each, %.0f boxes' folders)", ground_boxes),
                    format("%.0f/s, %.1f us CPU/push", median(ground), median(ground_cpu)),
                    "accept/read/answer/close loop: " + format("%.0f/s, %.1f us CPU/push", median(bare), median(bare_cpu)),
                    format("rate ratio %.2f; each push flushed to the disk (tmpfs here)", median(ratio))});
}

}  // namespace

int bench_main(int argc, char **argv) {
    if (!in_sandbox()) {
        fprintf(stderr, "box_bench: needs private namespaces: %s\n", sandbox_problem().c_str());
        return 1;
    }
    int idle_seconds = argc > 1 ? atoi(argv[1]) : 60;
    // Without section names everything runs. Otherwise a section runs if its name was given
    // exactly; an unknown name selects nothing and is not reported.
    auto wanted = [&](const char *section) {
        if (argc <= 2)
            return true;
        for (int i = 2; i < argc; i++)
            if (strcmp(argv[i], section) == 0)
                return true;
        return false;
    };
    // Measured whatever the sections, as mt, tunnel, modem and panel all show it as their
    // baseline. 400 samples with gaps of 27 ms on average take about 11 seconds.
    std::vector<double> bare = bare_inotify_wakeups(400);
    rows.push_back({"Bare inotify wake-up (rename to a thread blocked in read)", show(percentiles(bare)), "", ""});
    if (wanted("mt"))
        mt_latency(400, bare);
    if (wanted("tunnel"))
        tunnel_latency(300, bare);
    if (wanted("rates"))
        file_rates(20000, 3);
    if (wanted("decoder"))
        decoder_rate();
    if (wanted("monitors"))
        monitor_cpu(20000);
    if (wanted("idle"))
        idle_wakeups(idle_seconds);
    if (wanted("modem"))
        modem_figures(300, idle_seconds, bare);
    if (wanted("panel"))
        panel_figures(idle_seconds, bare);
    if (wanted("ground"))
        push_rates(5000, 3);

    // Printed in one go after all sections, so nothing appears on standard output while the
    // measurements run.
    printf("| Figure | Measured | Bare baseline (same run) | Goal / note |\n|---|---|---|---|\n");
    for (const Row &r : rows)
        printf("| %s | %s | %s | %s |\n", r.figure.c_str(), r.measured.c_str(), r.baseline.c_str(), r.note.c_str());
    return 0;
}

int main(int argc, char **argv) { return run_in_sandbox(argc, argv, bench_main); }
