// SPDX-License-Identifier: Apache-2.0
// sim-handset: stands in for the handset-link side of the box. Plays a
// scenario file: DPL datagrams to UDP 10001 and status datagrams to UDP
// 10000, with the pauses and narration the scenario asks for.
#include "scenario.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Plays a parsed scenario as UDP datagrams. Options, destination address and scenario are all
// checked before a socket is opened, so bad input sends nothing. The chosen actions then run in
// order over one socket, with the current address changing at each `to`. A dry run takes the same
// path without socket, pauses or sends. Exit status 2 stands for bad usage or input, 1 for a
// socket or send failure.
constexpr int exit_ok = 0;
constexpr int exit_send_failed = 1;
constexpr int exit_usage = 2;

// Serves as the fprintf format, with one %s for the program name, so a literal percent sign added
// here must be doubled.
constexpr const char *usage_text =
    "Usage: %s [-a address] [-d dpl_port] [-s status_port] [-p step] [-n] [-v] scenario\n"
    "  -a  destination address (default 127.0.0.1; a broadcast address reaches every listener)\n"
    "  -d  DPL port (default 10001)   -s  status port (default 10000)\n"
    "  -p  play only the named step   -n  print the datagrams, send nothing\n"
    "  -v  print every datagram as it is sent\n";

struct Settings {
    std::string address = "127.0.0.1";
    uint16_t dpl_port = 10001;
    uint16_t status_port = 10000;
    std::string step;
    bool dry_run = false;
    bool verbose = false;
    std::string scenario_path;
};

[[noreturn]] void usage(const char *program) {
    fprintf(stderr, usage_text, program);
    exit(exit_usage);
}

uint16_t port_or_usage(const char *text, const char *program) {
    char *end = nullptr;
    long port = strtol(text, &end, 10);
    // Empty text passes the *end test but yields 0 and fails the lower bound; an overflowing
    // number is clamped by strtol and fails the range as well.
    if (*end != '\0' || port < 1 || port > 65535)
        usage(program);
    return static_cast<uint16_t>(port);
}

Settings parse_options(int argc, char **argv) {
    Settings s;
    int opt;
    while ((opt = getopt(argc, argv, "a:d:s:p:nv")) != -1) {
        switch (opt) {
        case 'a': s.address = optarg; break;
        case 'd': s.dpl_port = port_or_usage(optarg, argv[0]); break;
        case 's': s.status_port = port_or_usage(optarg, argv[0]); break;
        case 'p': s.step = optarg; break;
        case 'n': s.dry_run = true; break;
        case 'v': s.verbose = true; break;
        default: usage(argv[0]);
        }
    }
    if (optind != argc - 1)
        usage(argv[0]);
    s.scenario_path = argv[optind];
    return s;
}

bool read_scenario(const std::string &path, Scenario &scenario) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "sim-handset: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // The temporary string lives until the call returns, and the actions own their text and bytes.
    // An empty file gives a scenario without actions, not an error.
    if (!parse_scenario(text.str(), scenario, error)) {
        fprintf(stderr, "sim-handset: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// A UDP socket that may send to broadcast addresses; -1 on failure.
int open_sender() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("sim-handset: socket");
        return -1;
    }
    int on = 1;
    // Without this option the kernel refuses a send to a broadcast address with EACCES.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        perror("sim-handset: setsockopt(SO_BROADCAST)");
        close(fd);
        return -1;
    }
    return fd;
}

bool send_datagram(int fd, const std::string &address, uint16_t port, const std::vector<uint8_t> &bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The result goes untested because main has checked the -a address and the scenario parser
    // each `to` address.
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // An empty vector still sends a datagram, one without payload; its result of 0 is a success.
    if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        fprintf(stderr, "sim-handset: sendto %s:%u: %s\n", address.c_str(), port, strerror(errno));
        return false;
    }
    return true;
}

// Returns the exit status and stops at the first failed send, leaving later actions unplayed. fd
// may be -1 only in a dry run, which does not use it.
int play(const std::vector<Action> &actions, const Settings &s, int fd) {
    // A working copy: `to` redirects later datagrams on both ports, while the settings stay as
    // given.
    std::string address = s.address;
    for (const auto &action : actions) {
        switch (action.kind) {
        case ActionKind::step: printf("== %s\n", action.text.c_str()); break;
        case ActionKind::note: printf("%s\n", action.text.c_str()); break;
        case ActionKind::to: address = action.text; break;
        case ActionKind::wait:
            if (!s.dry_run)
                std::this_thread::sleep_for(std::chrono::milliseconds(action.ms));
            break;
        case ActionKind::dpl:
        case ActionKind::status: {
            bool dpl = action.kind == ActionKind::dpl;
            uint16_t port = dpl ? s.dpl_port : s.status_port;
            if (s.verbose || s.dry_run)
                printf("%s -> %s:%u [%s]\n", dpl ? "dpl   " : "status", address.c_str(), port,
                       hex_text(action.bytes).c_str());
            if (!s.dry_run && !send_datagram(fd, address, port, action.bytes))
                return exit_send_failed;
            break;
        }
        }
    }
    return exit_ok;
}

}  // namespace

int main(int argc, char **argv) {
    // Line buffering keeps the narration in time with the pauses when output goes to a pipe or
    // file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Settings s = parse_options(argc, argv);
    in_addr check{};
    if (inet_pton(AF_INET, s.address.c_str(), &check) != 1) {
        fprintf(stderr, "sim-handset: '%s' is not an IPv4 address\n", s.address.c_str());
        return exit_usage;
    }
    Scenario scenario;
    if (!read_scenario(s.scenario_path, scenario))
        return exit_usage;
    std::vector<Action> actions = select_step(scenario, s.step);
    // A step that exists yields at least its own step line, so an empty result means the name was
    // not found. Without -p, an empty scenario simply ends with status 0.
    if (actions.empty() && !s.step.empty()) {
        fprintf(stderr, "sim-handset: %s has no step '%s'\n", s.scenario_path.c_str(), s.step.c_str());
        return exit_usage;
    }
    int fd = s.dry_run ? -1 : open_sender();
    if (!s.dry_run && fd < 0)
        return exit_send_failed;
    int status = play(actions, s, fd);
    if (fd >= 0)
        close(fd);
    return status;
}
