// SPDX-License-Identifier: Apache-2.0
// Running programs under test and collecting their output.
#include "sandbox_internal.h"
#include "testkit.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with pipes on its three standard streams and lets a test wait on its output and
// exit. The Process constructor forks and execs the program, then hands the read ends of the
// output pipes to a thread running read_output, which appends to a Shared block that the waiting
// methods watch under its mutex. Exit status takes a separate path: reap calls waitpid and stores
// the result once in status_. The run and start functions build on Process, and the remaining
// helpers poll conditions, measure CPU time and compose environment entries.
extern char **environ;

namespace testkit {
namespace {

std::mutex registry_mutex;
// Children that a Process has forked and not yet reaped. kill_strays asks owned_by_process about
// this set, so that it neither kills such a child nor takes the exit status that reap is to
// collect.
std::set<pid_t> live_children;

void register_child(pid_t pid) {
    std::lock_guard lock(registry_mutex);
    live_children.insert(pid);
}

void forget_child(pid_t pid) {
    std::lock_guard lock(registry_mutex);
    live_children.erase(pid);
}

// Loops because write may take only part of the data. Any error but EINTR ends it quietly, so the
// caller is not told when the reader has closed its end.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Folds a wait status into one number in the shell's manner: exit(3) gives 3, death by SIGKILL (9)
// gives 128 + 9 = 137.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

bool owned_by_process(pid_t pid) {
    std::lock_guard lock(registry_mutex);
    return live_children.count(pid) != 0;
}

// Held through a shared_ptr by both the Process and its reader thread. The mutex guards all the
// other fields, and changed is notified after each update of them.
struct Process::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::string out, err;
    bool out_open = true, err_open = true;
};

// Reads both pipes until they close or the owner wakes the thread to stop.
static void read_output(std::shared_ptr<Process::Shared> shared, int out_fd, int err_fd, int wake_fd) {
    // poll skips entries with a negative descriptor, so setting fd to -1 retires a closed pipe
    // without shifting the others.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    char chunk[4096];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The wake descriptor is checked before the pipes, so a request to stop wins even while
        // output keeps arriving.
        if (fds[2].revents)
            break;
        for (int i = 0; i < 2; i++) {
            // Any event counts, not just POLLIN: a hang-up with no data left arrives as POLLHUP,
            // and the read below then returns 0 and closes that side.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(shared->mutex);
            if (n > 0) {
                (i == 0 ? shared->out : shared->err).append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                (i == 0 ? shared->out_open : shared->err_open) = false;
            }
            shared->changed.notify_all();
        }
    }
    // Also reached on a wake-up or a poll error with pipes still open. Both flags are cleared so
    // that wait_output_closed does not wait for a reader that has ended.
    std::lock_guard lock(shared->mutex);
    for (int i = 0; i < 2; i++)
        if (fds[i].fd >= 0)
            close(fds[i].fd);
    shared->out_open = shared->err_open = false;
    shared->changed.notify_all();
}

Process::Process(std::string path, std::vector<std::string> args, ProcessOptions options)
    : shared_(std::make_shared<Shared>()) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these descriptors out of the executed program and out of other children. A
    // stray copy of a write end would hold back end of file; the dup2 copies below do not carry
    // the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    int netns_fd = -1;
    if (!options.netns.empty()) {
        netns_fd = open(("/run/netns/" + options.netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (netns_fd < 0)
            throw std::runtime_error("no network namespace " + options.netns);
    }

    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls are made.
    std::string argv0 = options.argv0.empty() ? path.substr(path.rfind('/') + 1) : options.argv0;
    // argv holds pointers into these strings, so argv_text must not change once the loop below has
    // run. The same holds for env_text and envp.
    std::vector<std::string> argv_text{argv0};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // An extra entry replaces this process's entry of the same name: a
    // program reads the first one it finds.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> env_text;
    // name_of keeps the '=', so "PATH=/bin" yields "PATH=". An inherited entry is dropped when an
    // extra one yields the same name.
    for (char **e = environ; *e; e++)
        if (std::none_of(options.env.begin(), options.env.end(),
                         [&](const std::string &extra) { return name_of(extra) == name_of(*e); }))
            env_text.emplace_back(*e);
    env_text.insert(env_text.end(), options.env.begin(), options.env.end());
    std::vector<char *> envp;
    for (auto &entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The signal mask survives exec, so signals blocked in the test would stay blocked in the
        // program, SIGTERM from stop among them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A failed namespace or directory change ends the child with 126, which keeps it apart
        // from the 127 of a failed exec.
        if (netns_fd >= 0 && setns(netns_fd, CLONE_NEWNET) != 0)
            _exit(126);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only if execve failed, since it does not return on success. For a bare name
        // execve has tried the working directory, and execvpe now searches the PATH of this
        // process, not the one in envp.
        if (path.find('/') == std::string::npos)
            execvpe(path.c_str(), argv.data(), envp.data());
        const char msg[] = "testkit: exec failed\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    register_child(pid_);
    if (netns_fd >= 0)
        close(netns_fd);
    // The parent must drop the child's ends. While it held a write end of an output pipe, the
    // reader would see no end of file after the program exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    stdin_fd_ = in_pipe[1];
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    // The reader starts before any stdin is written. Otherwise a program that fills its output
    // pipe while we are still feeding it would block, and so would we.
    reader_ = std::thread(read_output, shared_, out_pipe[0], err_pipe[0], wake_fd_);
    if (!options.stdin_data.empty())
        write_stdin(options.stdin_data);
    if (options.close_stdin)
        close_stdin();
}

Process::~Process() {
    // An unreaped child is killed and waited for, so no zombie or registry entry outlives the
    // object.
    if (!status_) {
        kill(pid_, SIGKILL);
        reap(0);
    }
    close_stdin();
    // Output that a surviving grandchild keeps open must not hold us up.
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    // The thread polls wake_fd_, so the descriptor may be closed only after the join.
    reader_.join();
    close(wake_fd_);
}

// The only place that sets status_, and it does so once. With WNOHANG a running child makes
// waitpid return 0, which leaves status_ empty; with 0 the call blocks, and status_ is set when it
// returns.
void Process::reap(int options) {
    if (status_)
        return;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = exit_code(status);
        forget_child(pid_);
    } else if (r < 0) {
        status_ = -1;  // reaped elsewhere; the code is lost
        forget_child(pid_);
    }
}

void Process::write_stdin(std::string_view data) {
    if (stdin_fd_ >= 0)
        write_all(stdin_fd_, data);
}

void Process::close_stdin() {
    if (stdin_fd_ >= 0)
        close(stdin_fd_);
    // Marking the descriptor closed makes a second close_stdin or a late write_stdin do nothing,
    // instead of hitting a reused descriptor number.
    stdin_fd_ = -1;
}

std::string Process::out() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->out;
}

std::string Process::err() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->err;
}

// The predicate runs under the lock before the first wait and searches everything collected so
// far. Text that arrived before the call therefore counts, and a second wait for the same needle
// returns at once.
bool Process::wait_for(Stream s, std::string_view needle, Duration timeout) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] {
        const std::string &text = s == Stream::out ? shared_->out : shared_->err;
        return text.find(needle) != std::string::npos;
    });
}

bool Process::wait_lines(Stream s, size_t count, Duration timeout) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] {
        const std::string &text = s == Stream::out ? shared_->out : shared_->err;
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
    });
}

bool Process::wait_output_closed(Duration timeout) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return !shared_->out_open && !shared_->err_open; });
}

// Polls with WNOHANG rather than blocking, so the timeout can be kept. The child is checked at
// least once, even with a timeout of zero.
std::optional<int> Process::wait_exit(Duration timeout) {
    eventually(
        [&] {
            reap(WNOHANG);
            return status_.has_value();
        },
        timeout);
    return status_;
}

bool Process::running() {
    reap(WNOHANG);
    return !status_;
}

// Once the child is reaped its pid may belong to another process, so nothing is sent after status_
// is set.
void Process::signal(int sig) {
    if (!status_)
        kill(pid_, sig);
}

int Process::stop(Duration grace) {
    signal(SIGTERM);
    if (!wait_exit(grace)) {
        signal(SIGKILL);
        reap(0);
    }
    // Has a value on both paths: wait_exit returned one, or the blocking reap stored one. A
    // program that ended earlier gives its original code.
    return *status_;
}

std::unique_ptr<Process> start(std::string_view name, std::vector<std::string> args, ProcessOptions options) {
    return std::make_unique<Process>(program_path(name), std::move(args), std::move(options));
}

// Needs at least the program in argv; at(0) throws on an empty vector.
RunResult run_command(std::vector<std::string> argv, ProcessOptions options, Duration timeout) {
    std::string path = argv.at(0);
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    Process process(path, args, std::move(options));
    RunResult result;
    if (auto status = process.wait_exit(timeout)) {
        result.status = *status;
        // The exit can be noticed before the reader has drained the pipes, so reading out() at
        // once could lose the tail. The wait is limited to two seconds because a daemon left
        // behind may hold the pipes open.
        process.wait_output_closed(Duration{2000});
    } else {
        // result.status keeps its initial -1 here, which tells a time-out from a program that was
        // killed by some other signal.
        process.signal(SIGKILL);
        process.wait_exit();
    }
    result.out = process.out();
    result.err = process.err();
    return result;
}

RunResult run(std::string_view name, std::vector<std::string> args, ProcessOptions options, Duration timeout) {
    if (options.argv0.empty())
        options.argv0 = std::string(name);
    std::vector<std::string> argv{program_path(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(std::move(argv), std::move(options), timeout);
}

bool eventually(const std::function<bool()> &condition, Duration timeout) {
    // The steady clock keeps the deadline independent of changes to the wall clock.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        // Pauses double from 200 µs (400, 800, ... 12800) and stay at 20 ms. Quick conditions are
        // noticed early and slow ones cost little CPU; the call may overrun its timeout by about
        // one pause.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return true;
}

Duration cpu_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command (which may hold blanks): state is field 3,
    // user and system time (in clock ticks) are fields 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int field = 3; field < 14; field++)
        fields >> skip;
    long long user = 0, system = 0;
    fields >> user >> system;
    // Converts ticks to milliseconds. At 100 ticks per second, 25 user and 5 system ticks give 30
    // * 1000 / 100 = 300 ms, in steps of 10 ms.
    return Duration((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

Duration cpu_time_during(pid_t pid, Duration window) {
    Duration before = cpu_time(pid);
    std::this_thread::sleep_for(window);
    return cpu_time(pid) - before;
}

// The entry replaces the inherited ASAN_OPTIONS in the child, so the present value is carried
// along. With "a=1" set, adding "b=2" gives "ASAN_OPTIONS=a=1:b=2".
std::string asan_options_with(std::string_view option) {
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    return "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + std::string(option);
}

std::string preload_helper(const std::string &library) {
    // A sanitized program wants its runtime first in the preload list.
    std::string libs = helper_path(library);
    Dl_info info{};
    // dlsym finds the symbol only when the sanitizer runtime is loaded in this process, and dladdr
    // then names the file it came from.
    if (void *asan = dlsym(RTLD_DEFAULT, "__asan_init"); asan && dladdr(asan, &info) && info.dli_fname)
        libs = std::string(info.dli_fname) + ":" + libs;
    return "LD_PRELOAD=" + libs;
}

std::vector<std::string> failing_recv_env(const std::string &flag) {
    return {preload_helper("libfailing_recv.so"), "FAILING_RECV_FLAG=" + flag};
}

std::vector<std::string> clock_step_env(const std::string &step) {
    return {preload_helper("libclock_step.so"), "CLOCK_STEP_FILE=" + step};
}

void step_clock(const std::string &step, long long seconds) { write_file(step, std::to_string(seconds)); }

}  // namespace testkit
