// MO datagrams per second turned into outbox files on tmpfs by burstgate,
// beside a bare loop making the same kind of files with the same calls
// (create, write, close, rename). Runs in the test kit's sandbox, so the
// bridge's fixed ports and paths stay private.
#include "sbdspool_listing.h"
#include "testkit.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t message_size = 100;
// Datagrams in flight at a time: well within a socket receive buffer, so
// none is dropped while the bridge writes.
constexpr int window = 64;

// With argument 1 it also lists an empty directory per file, as the bridge
// lists its inbox after every datagram.
void BM_BareCreateWriteRename(benchmark::State &state) {
    const std::string dir = "/tmp/bare" + std::to_string(state.range(0));
    const std::string inbox = dir + "-inbox";
    mkdir(dir.c_str(), 0755);
    mkdir(inbox.c_str(), 0755);
    const std::string message(message_size, 'm');
    unsigned long n = 0;
    char path[256];
    char tmp[260];
    for (auto _ : state) {
        snprintf(path, sizeof path, "%s/%010lu.sbd", dir.c_str(), n++);
        snprintf(tmp, sizeof tmp, "%s.tmp", path);
        int fd = open(tmp, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || write(fd, message.data(), message.size()) < 0) {
            state.SkipWithError("create or write failed");
            break;
        }
        close(fd);
        if (rename(tmp, path) != 0) {
            state.SkipWithError("rename failed");
            break;
        }
        if (state.range(0)) {
            sbdspool_listing listing(inbox.c_str());
            benchmark::DoNotOptimize(listing.count());
        }
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

// Waits for `count` files to be renamed into the watched directory.
bool wait_renamed(int watch_fd, int count) {
    alignas(inotify_event) char events[4096];
    while (count > 0) {
        ssize_t n = read(watch_fd, events, sizeof events);
        if (n <= 0)
            return false;
        for (ssize_t at = 0; at < n;) {
            auto *event = reinterpret_cast<inotify_event *>(events + at);
            if (event->mask & IN_MOVED_TO)
                count--;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return true;
}

void BM_BridgeMoDatagramsToFiles(benchmark::State &state) {
    for (const char *dir : {"/tmp/sbd", "/tmp/sbd/inbox", "/tmp/sbd/outbox"})
        mkdir(dir, 0755);
    int watch_fd = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch_fd, "/tmp/sbd/outbox", IN_MOVED_TO);
    auto bridge = testkit::start("burstgate", {"-l", "/tmp/sbd"});
    if (!testkit::wait_udp_bound(10101)) {
        state.SkipWithError("burstgate did not start");
        return;
    }
    testkit::UdpSocket sender;
    const std::string message(message_size, 'm');
    while (state.KeepRunningBatch(window)) {
        for (int i = 0; i < window; i++)
            sender.send_to("127.0.0.1", 10101, message);
        if (!wait_renamed(watch_fd, window)) {
            state.SkipWithError("outbox watch failed");
            break;
        }
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    bridge->stop();
    close(watch_fd);
}

BENCHMARK(BM_BareCreateWriteRename)->Arg(0)->Arg(1)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BridgeMoDatagramsToFiles)->Iterations(20032)->Unit(benchmark::kMicrosecond)->UseRealTime();

int run_benchmarks(int argc, char **argv) {
    if (!testkit::in_sandbox()) {
        fprintf(stderr, "needs private namespaces: %s\n", testkit::sandbox_problem().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char **argv) { return testkit::run_in_sandbox(argc, argv, run_benchmarks); }
