// SPDX-License-Identifier: Apache-2.0
// sim-modem: stands in for the satellite-modem side of the box. It "sends"
// the MO spool files it finds (deletes them after a delay, losing some on
// request) and delivers each one as an MT spool file into the directory its
// route names: back into the same box or into a second one. It also writes
// the modem's SMS error state into /tmp/sbd.status on request.
#include "dirwatch.h"
#include "log.h"
#include "sbdspool.h"
#include "sim_util.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr const char *status_path = "/tmp/sbd.status";
// Looks at MO directories that cannot be watched (missing ones) this often.
constexpr int unwatched_scan_ms = 50;

constexpr const char *usage_text =
    "Usage: %s [-d delay_ms] [-p loss_percent] ROUTE...\n"
    "       %s -c CMS_CODE|none\n"
    "  ROUTE is MO_DIR=MT_DIR: every file that appears in MO_DIR is sent (deleted\n"
    "  after delay_ms, default 200) and delivered into MT_DIR through a .tmp name\n"
    "  and a rename. MO_DIR=MT_DIR@LOCK_DIR delivers under the final name while\n"
    "  holding the producer lock LOCK_DIR/<name>.lck instead.\n"
    "  -p  lose this percentage of the messages (deleted, never delivered)\n"
    "  -c  write the SMS error code (or none) into /tmp/sbd.status and exit\n";

log_config modem_log = {LOG_NOTICE, "sim-modem", false, false, false, false};

struct Route {
    std::string mo_dir;
    std::string mt_dir;
    std::string lock_dir;  // empty: deliver through .tmp and rename
};

struct Settings {
    long delay_ms = 200;
    int loss_percent = 0;
    std::vector<Route> routes;
};

[[noreturn]] void usage(const char *program) {
    fprintf(stderr, usage_text, program, program);
    exit(exit_usage);
}

long number_or_usage(const char *text, long low, long high, const char *program) {
    char *end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < low || n > high)
        usage(program);
    return n;
}

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// MO=MT or MO=MT@LOCK; every directory must exist.
bool parse_route(const std::string &text, Route &route) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    route.mo_dir = text.substr(0, eq);
    std::string rest = text.substr(eq + 1);
    size_t at = rest.find('@');
    route.mt_dir = rest.substr(0, at);
    route.lock_dir = at == std::string::npos ? "" : rest.substr(at + 1);
    for (const std::string *dir : {&route.mo_dir, &route.mt_dir, &route.lock_dir}) {
        if (dir == &route.lock_dir && at == std::string::npos)
            continue;
        if (!is_directory(*dir)) {
            fprintf(stderr, "sim-modem: %s is not a directory\n", dir->c_str());
            return false;
        }
    }
    return true;
}

// Writes the status file the status daemon reads, through a temporary file.
int write_cms_status(const char *code) {
    bool none = strcmp(code, "none") == 0;
    char *end = nullptr;
    long value = strtol(code, &end, 10);
    if (!none && (*code == '\0' || *end != '\0')) {
        fprintf(stderr, "sim-modem: CMS code '%s' is neither a number nor none\n", code);
        return exit_usage;
    }
    std::string tmp = std::string(status_path) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) {
        fprintf(stderr, "sim-modem: cannot create %s: %s\n", tmp.c_str(), strerror(errno));
        return exit_failed;
    }
    fprintf(f, "Modem=simulated\n");
    if (none)
        fprintf(f, "CMS: unknown\n");
    else
        fprintf(f, "CMS: %ld\n", value);
    if (fclose(f) != 0 || rename(tmp.c_str(), status_path) != 0) {
        fprintf(stderr, "sim-modem: cannot write %s: %s\n", status_path, strerror(errno));
        unlink(tmp.c_str());
        return exit_failed;
    }
    printf("%s: CMS %s\n", status_path, none ? "unknown (no error)" : code);
    return exit_ok;
}

// The oldest complete MO file: regular, not hidden, not a .tmp being written.
bool oldest_mo_file(const std::string &dir, std::string &name) {
    dirent **list = nullptr;
    int n = scandir(dir.c_str(), &list, nullptr, alphasort);
    if (n < 0)
        return false;
    bool found = false;
    for (int i = 0; i < n; i++) {
        std::string entry = list[i]->d_name;
        bool temporary = entry.size() >= 4 && entry.compare(entry.size() - 4, 4, ".tmp") == 0;
        struct stat st;
        if (!found && entry[0] != '.' && !temporary && stat((dir + "/" + entry).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            name = entry;
            found = true;
        }
        free(list[i]);
    }
    free(list);
    return found;
}

// Writes dir/name directly while LOCK_DIR/name.lck exists, so a reader that
// honours producer locks never takes a file that is still being written.
int write_under_lock(const Route &route, const char *name, const std::string &data) {
    std::string lock = route.lock_dir + "/" + name + ".lck";
    int lock_fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lock_fd < 0)
        return errno;
    dprintf(lock_fd, "%d\n", getpid());
    close(lock_fd);
    std::string path = route.mt_dir + "/" + name;
    int result = 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        result = errno;
    } else {
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            result = errno ? errno : EIO;
        close(fd);
        if (result != 0)
            unlink(path.c_str());
    }
    unlink(lock.c_str());
    return result;
}

// Delivers one MT message under the next free number of the MT directory.
bool deliver(const Route &route, const std::string &data, std::string &name_out) {
    for (int attempt = 0; attempt < 10; attempt++) {
        char name[sbdspool_name_size];
        if (!sbdspool_nextfilename(route.mt_dir.c_str(), name, sizeof name))
            return false;
        int result = route.lock_dir.empty()
                         ? sbdspool_writefile(route.mt_dir.c_str(), name, data.data(), data.size(), "deliver")
                         : write_under_lock(route, name, data);
        if (result == 0) {
            name_out = name;
            return true;
        }
        if (result != EEXIST)
            return false;
    }
    return false;
}

// Sends the oldest MO file of one route, if there is one. True when a
// message was handled.
bool send_one(const Route &route, const Settings &s, std::minstd_rand &random) {
    std::string name;
    if (!oldest_mo_file(route.mo_dir, name))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
    std::string path = route.mo_dir + "/" + name;
    std::string data;
    if (!read_whole_file(path, data)) {
        fprintf(stderr, "sim-modem: cannot read %s: %s\n", path.c_str(), strerror(errno));
        unlink(path.c_str());
        return true;
    }
    if (unlink(path.c_str()) != 0) {
        fprintf(stderr, "sim-modem: cannot delete %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    if (static_cast<int>(random() % 100) < s.loss_percent) {
        printf("sent %s (%zu bytes): lost on the way\n", path.c_str(), data.size());
        return true;
    }
    std::string delivered;
    if (!deliver(route, data, delivered)) {
        printf("sent %s (%zu bytes): delivery into %s failed\n", path.c_str(), data.size(), route.mt_dir.c_str());
        return true;
    }
    printf("sent %s (%zu bytes) -> %s/%s\n", path.c_str(), data.size(), route.mt_dir.c_str(), delivered.c_str());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    log_cfg = &modem_log;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Settings s;
    int opt;
    while ((opt = getopt(argc, argv, "d:p:c:")) != -1) {
        switch (opt) {
        case 'd': s.delay_ms = number_or_usage(optarg, 0, 600000, argv[0]); break;
        case 'p': s.loss_percent = static_cast<int>(number_or_usage(optarg, 0, 100, argv[0])); break;
        case 'c': return write_cms_status(optarg);
        default: usage(argv[0]);
        }
    }
    if (optind >= argc)
        usage(argv[0]);
    for (int i = optind; i < argc; i++) {
        Route route;
        if (!parse_route(argv[i], route))
            usage(argv[0]);
        s.routes.push_back(route);
    }
    std::minstd_rand random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    // Sleeps until a file is renamed into or written in an MO directory.
    dirwatch watch;
    std::vector<int> watches;
    for (const auto &route : s.routes)
        watches.push_back(watch.add(route.mo_dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE));
    for (;;) {
        dirwatch_event event;
        while (watch.next(event))
            continue;  // the listings below see what the events announced
        bool busy = false;
        for (const auto &route : s.routes)
            busy |= send_one(route, s, random);
        if (busy)
            continue;
        bool all_watched = true;
        for (int w : watches)
            all_watched &= watch.watching(w);
        watch.wait(all_watched ? -1 : unwatched_scan_ms);
    }
}
