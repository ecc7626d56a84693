// SPDX-License-Identifier: Apache-2.0
// MO datagrams per second turned into outbox files by burstgate, on tmpfs
// and on disk, beside a bare loop making the same kind of files with the same
// calls (create, write, close, rename) and the spool write with and without
// its flushes. Runs in the test kit's sandbox, so the
// bridge's fixed ports and paths stay private.
#include "sbdspool.h"
#include "sbdspool_listing.h"
#include "testkit.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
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

// The spool write alone, as burstgate makes its MO files (flushed) and as the
// tunnel makes its packet files (left to the page cache), on /tmp (a tmpfs
// here) and on the disk the build folder lies on.
void BM_SpoolWrite(benchmark::State &state) {
    const auto durability = state.range(0) ? sbdspool_durability::synced : sbdspool_durability::cached;
    const std::string dir = state.range(1) ? testkit::helper_path("bench-spool") : "/tmp/bench-spool";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string message(message_size, 'm');
    unsigned long n = 0;
    char name[sbdspool_name_size];
    for (auto _ : state) {
        snprintf(name, sizeof name, "%010lu.sbd", n++);
        if (sbdspool_writefile(dir.c_str(), name, message.data(), message.size(), "bench", durability) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(state.range(0) ? "synced" : "cached") + (state.range(1) ? ", disk" : ", tmpfs"));
    std::filesystem::remove_all(dir);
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

// With argument 1 the spool lies on the disk of the build folder rather
// than on /tmp. BURSTGATE_BENCH_BIN names another burstgate to measure (an
// earlier build, for a before-and-after in one run).
void BM_BridgeMoDatagramsToFiles(benchmark::State &state) {
    const std::string spool = state.range(0) ? testkit::helper_path("bench-sbd") : "/tmp/sbd";
    std::filesystem::remove_all(spool);
    for (const std::string &dir : {spool, spool + "/inbox", spool + "/outbox"})
        mkdir(dir.c_str(), 0755);
    int watch_fd = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch_fd, (spool + "/outbox").c_str(), IN_MOVED_TO);
    const char *other = getenv("BURSTGATE_BENCH_BIN");
    auto bridge = std::make_unique<testkit::Process>(other ? other : testkit::program_path("burstgate"),
                                                     std::vector<std::string>{"-l", spool});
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
    state.SetLabel(state.range(0) ? "disk" : "tmpfs");
    bridge->stop();
    close(watch_fd);
    std::filesystem::remove_all(spool);
}

BENCHMARK(BM_BareCreateWriteRename)->Arg(0)->Arg(1)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SpoolWrite)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(2000)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_BridgeMoDatagramsToFiles)->Arg(0)->Iterations(20032)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BridgeMoDatagramsToFiles)->Arg(1)->Iterations(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
