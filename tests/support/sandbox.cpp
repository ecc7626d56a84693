// SPDX-License-Identifier: Apache-2.0
// Private namespaces for black-box tests (see testkit.h).
#include "sandbox_internal.h"
#include "testkit.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testkit {
namespace {

// Moves the test program into private namespaces and gives each case a clean set of mounts,
// network and processes. run_in_sandbox unshares and forks; the child, PID 1 of the new PID
// namespace, builds everything through enter and then runs the tests. The fixture reads
// sandbox_ready and problem to decide whether a case may run, and calls reset_sandbox from the
// second case on. The setup functions return an empty string or what failed, and callers stop at
// the first failure. Their order matters, since later mounts rely on earlier ones.
bool sandbox_ready = false;
// Empty once enter has succeeded; otherwise the text that SetUp puts in its message.
std::string problem = "the sandbox was not entered";
int cases_started = 0;

// Directories of the project that must stay visible when a tmpfs is mounted
// over a parent of theirs (a checkout under /tmp, say), opened beforehand.
struct KeptPath {
    std::string path;
    int fd;
};
// Filled by enter before the first mount and used again at each reset, so the descriptors stay
// open for the life of the process.
std::vector<KeptPath> kept_paths;

std::string failure(const std::string &what) { return what + ": " + strerror(errno); }

// True only for paths strictly below dir: "/tmp/a" is under "/tmp", while "/tmp" itself and
// "/tmpfoo" are not.
bool under(const std::string &path, const std::string &dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string canonical(const char *path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? resolved : path;
}

// Creates each parent in turn: "/tmp/a/b" makes /tmp, /tmp/a, then the whole path. Errors are
// ignored because existing directories are expected; a real failure shows up in the mount that
// follows.
void mkdirs(const std::string &path, mode_t mode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), mode);
    mkdir(path.c_str(), mode);
}

void keep_path(const char *path) {
    std::string real = canonical(path);
    // A directory at or below one already kept needs no entry, because the recursive bind of its
    // parent brings it back too.
    for (const auto &kept : kept_paths)
        if (kept.path == real || under(real, kept.path))
            return;
    // An O_PATH descriptor goes on referring to the directory after a tmpfs hides its path, which
    // lets fresh_tmpfs use it as a bind source.
    int fd = open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        kept_paths.push_back({real, fd});
}

// Mounts a fresh tmpfs on `dir` (replacing an earlier one of ours) and puts
// back any kept project directory that lay below it.
std::string fresh_tmpfs(const std::string &dir, const char *options) {
    // The result is ignored because there may be nothing to unmount. MNT_DETACH takes the mount
    // away even while something still uses it.
    umount2(dir.c_str(), MNT_DETACH);
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
        return failure("mount tmpfs on " + dir);
    for (const auto &kept : kept_paths) {
        if (!under(kept.path, dir))
            continue;
        mkdirs(kept.path, 0755);
        std::string source = "/proc/self/fd/" + std::to_string(kept.fd);
        if (mount(source.c_str(), kept.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return failure("bind " + kept.path);
    }
    return "";
}

std::string write_text(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return failure(std::string("open ") + path);
    ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n < 0 ? failure(std::string("write ") + path) : "";
}

std::string loopback_up() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure("socket");
    ifreq req{};
    strcpy(req.ifr_name, "lo");
    std::string result;
    if (ioctl(fd, SIOCGIFFLAGS, &req) != 0)
        result = failure("SIOCGIFFLAGS lo");
    // The current flags are read first and only IFF_UP is added, since SIOCSIFFLAGS takes the
    // whole set. A new network namespace starts with lo down.
    req.ifr_flags |= IFF_UP;
    if (result.empty() && ioctl(fd, SIOCSIFFLAGS, &req) != 0)
        result = failure("SIOCSIFFLAGS lo");
    close(fd);
    return result;
}

// sysfs shows the network of the namespace that mounts it; the LED class is
// replaced by a tmpfs where tests put plain attribute files.
std::string fresh_sysfs() {
    // Innermost mounts go first, so that each path still leads to the mount meant.
    umount2("/sys/class/leds", MNT_DETACH);
    umount2("/sys/class/net", MNT_DETACH);
    umount2("/sys/class", MNT_DETACH);
    umount2("/sys", MNT_DETACH);
    if (mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return failure("mount sysfs");
    // The tmpfs over /sys/class would hide the net directory. It is therefore bound to a staging
    // place first and moved back on top afterwards; the staging directory can be removed only once
    // the mount has left it.
    const char *staging = "/run/.testkit-net";
    mkdir(staging, 0700);
    if (mount("/sys/class/net", staging, nullptr, MS_BIND, nullptr) != 0)
        return failure("bind /sys/class/net");
    if (mount("tmpfs", "/sys/class", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return failure("mount tmpfs on /sys/class");
    mkdir("/sys/class/net", 0755);
    mkdir("/sys/class/leds", 0755);
    if (mount(staging, "/sys/class/net", nullptr, MS_MOVE, nullptr) != 0)
        return failure("move /sys/class/net");
    rmdir(staging);
    return "";
}

// Also run at each reset: the calling thread gets a new, empty network namespace, and programs it
// starts later inherit it. sysfs must be mounted after this to show the new one.
std::string fresh_network() {
    if (unshare(CLONE_NEWNET) != 0)
        return failure("unshare network");
    std::string err = loopback_up();
    // syslog(3) blocks once the /dev/log queue is full; the default is 10.
    if (err.empty())
        err = write_text("/proc/sys/net/unix/max_dgram_qlen", "1024");
    return err;
}

struct Node {
    const char *name;
    unsigned major, minor;
};
constexpr Node device_nodes[] = {
    {"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8},
    {"urandom", 1, 9}, {"tty", 5, 0}, {"net/tun", 10, 200},
};

std::string fresh_dev() {
    // No MS_NODEV here, unlike the other tmpfs mounts: the device nodes below could not be opened
    // with it.
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0)
        return failure("mount tmpfs on /dev");
    mkdir("/dev/net", 0755);
    for (const auto &node : device_nodes) {
        std::string path = std::string("/dev/") + node.name;
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(node.major, node.minor)) != 0)
            return failure("mknod " + path);
        // mknod applies the umask, so the mode is set again explicitly.
        chmod(path.c_str(), 0666);
    }
    mkdir("/dev/pts", 0755);
    // newinstance gives the sandbox its own set of pseudo-terminals. Its multiplexer is
    // /dev/pts/ptmx, hence the /dev/ptmx link below.
    if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0)
        return failure("mount devpts");
    mkdir("/dev/shm", 01777);
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return failure("mount /dev/shm");
    if (symlink("pts/ptmx", "/dev/ptmx") != 0 || symlink("/proc/self/fd", "/dev/fd") != 0 ||
        symlink("/proc/self/fd/0", "/dev/stdin") != 0 || symlink("/proc/self/fd/1", "/dev/stdout") != 0 ||
        symlink("/proc/self/fd/2", "/dev/stderr") != 0)
        return failure("symlinks in /dev");
    return "";
}

// /var/run and /var/lock are links into /run on this kind of machine; where
// they are real directories they get a tmpfs of their own.
std::string fresh_var_dirs() {
    for (const char *dir : {"/var/run", "/var/lock"}) {
        struct stat st;
        // lstat does not follow links, so a /var/run that links to /run is left alone and leads to
        // the tmpfs already there.
        if (lstat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string err = fresh_tmpfs(dir, "mode=0755");
            if (!err.empty())
                return err;
        }
    }
    return "";
}

std::string fresh_files() {
    std::string err = fresh_tmpfs("/tmp", "mode=1777");
    if (err.empty())
        err = fresh_tmpfs("/run", "mode=0755");
    if (err.empty()) {
        // A /var/lock link into /run needs its target, which the new tmpfs lacks. chmod follows
        // because mkdir applies the umask.
        mkdir("/run/lock", 01777);
        chmod("/run/lock", 01777);
        err = fresh_var_dirs();
    }
    return err;
}

std::string enter() {
    // Comes first: on a shared mount tree, the mounts and unmounts below would propagate back to
    // the system outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("make / private");
    keep_path(TESTKIT_SOURCE_DIR);
    keep_path(TESTKIT_BUILD_DIR);
    if (const char *cwd = getcwd(nullptr, 0)) {
        keep_path(cwd);
        free(const_cast<char *>(cwd));
    }
    umount2("/proc", MNT_DETACH);
    // The new proc shows this PID namespace. kill_strays depends on that, since it passes the
    // numbers it finds there to kill.
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return failure("mount /proc");
    std::string err = fresh_files();
    if (err.empty())
        err = fresh_dev();
    if (err.empty())
        err = fresh_network();
    if (err.empty())
        err = fresh_sysfs();
    // Last, because the socket lives in the new /dev. reset_sandbox leaves /dev alone, so the
    // socket stays bound from case to case.
    if (err.empty())
        err = start_syslog_capture();
    return err;
}

bool listing_only(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

}  // namespace

bool in_sandbox() { return sandbox_ready; }
const std::string &sandbox_problem() { return problem; }

int run_in_sandbox(int argc, char **argv, int (*body)(int, char **)) {
    // Listing the tests runs none of them, so it works without the privileges that unshare needs.
    if (listing_only(argc, argv))
        return body(argc, argv);
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS) != 0) {
        problem = failure("cannot create private namespaces (unshare)");
        // The tests still run when the sandbox cannot be had; each SandboxTest case then skips or
        // fails with the text in problem.
        return body(argc, argv);
    }
    // CLONE_NEWPID affects only children made after unshare, so a fork is needed to get a process
    // inside the new PID namespace.
    pid_t child = fork();
    if (child < 0) {
        problem = failure("fork");
        return body(argc, argv);
    }
    if (child == 0) {
        // PID 1 of the new namespace: when it ends, the kernel ends every
        // process left in it. It ends itself if the outer process goes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        problem = enter();
        sandbox_ready = problem.empty();
        exit(body(argc, argv));
    }
    // This process can start no more children (its PID namespace for them
    // ends with the child), so it only waits and leaves without exit hooks.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // _exit does not flush stdio buffers, so it is done here.
    fflush(nullptr);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

void reset_sandbox() {
    // Strays go first, so that none of them can log or create files while the state is being
    // renewed.
    kill_strays();
    clear_syslog();
    std::string err = fresh_files();
    if (err.empty())
        err = fresh_network();
    if (err.empty())
        err = fresh_sysfs();
    if (!err.empty())
        FAIL() << "sandbox reset failed: " << err;
}

// Kills whatever /proc lists except PID 1 and owned children, so it may run only inside the
// sandbox. Rounds repeat because a stray may fork between scan and kill, and because a killed
// process stays listed until reaped. After 1000 rounds, at least a second, it gives up with a test
// failure.
void kill_strays() {
    for (int round = 0; round < 1000; round++) {
        std::vector<pid_t> strays;
        if (DIR *proc = opendir("/proc")) {
            while (dirent *entry = readdir(proc)) {
                // atoi gives 0 for names that are not numbers, such as "self", so the test for pid
                // > 1 drops those along with this process.
                pid_t pid = atoi(entry->d_name);
                if (pid > 1 && !owned_by_process(pid))
                    strays.push_back(pid);
            }
            closedir(proc);
        }
        if (strays.empty())
            return;
        for (pid_t pid : strays) {
            kill(pid, SIGKILL);
            // Orphans are handed to PID 1, which must reap them. For a process that is not our
            // child this fails harmlessly and its own parent has to collect it.
            waitpid(pid, nullptr, WNOHANG);
        }
        usleep(1000);
    }
    ADD_FAILURE() << "processes left running in the sandbox";
}

void SandboxTest::SetUp() {
    if (!in_sandbox()) {
        if (getenv("CI"))
            FAIL() << "black-box tests need private namespaces: " << sandbox_problem();
        GTEST_SKIP() << "black-box tests need private namespaces: " << sandbox_problem();
    }
    // The first case uses the state that enter has just built, so only later ones pay for a reset.
    if (cases_started++ > 0)
        reset_sandbox();
}

void SandboxTest::TearDown() {
    // SetUp may have skipped or failed outside the sandbox, and googletest still calls TearDown.
    // Without this check kill_strays would go after the processes of the real system.
    if (in_sandbox())
        kill_strays();
}

std::string program_path(std::string_view name) { return std::string(TESTKIT_BUILD_DIR "/bin/") + std::string(name); }
std::string helper_path(std::string_view name) { return std::string(TESTKIT_BUILD_DIR "/tests/") + std::string(name); }

}  // namespace testkit
