// SPDX-License-Identifier: Apache-2.0
// boxpanel: the box's web console. Shows the modem and link state live, the
// DPL trace, the SBD queues and history, the tty locks, and sends MO
// messages, to users who log in.
//
//   boxpanel [options]            serve
//   boxpanel --add-user NAME      read a password from standard input, store its hash
#include "http_server.h"
#include "settings.h"
#include "svcnotify.h"
#include "users.h"
#include "watch_loop.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sodium.h>
#include <string>

namespace {

// Exit statuses.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr const char usage_text[] =
    "Usage: boxpanel [--listen ADDR:PORT] [--users FILE] [--tls-cert FILE --tls-key FILE]\n"
    "                [--spool DIR] [--kst-status FILE] [--sbd-status FILE] [--modem-status FILE]\n"
    "                [--callerid FILE] [--lock-dir DIR] [--led NAME] [--tunnel IFACE]\n"
    "                [--dpl-port N] [--bridge-port N] [--history DIR] [--mo-max N]\n"
    "                [--open-metrics]\n"
    "       boxpanel [--users FILE] --add-user NAME   (password on standard input)\n";

enum option_id {
    // Starting at 256 keeps these values apart from the characters getopt_long returns, such as
    // 'h' and '?'.
    opt_listen = 256, opt_users, opt_tls_cert, opt_tls_key, opt_spool, opt_kst, opt_sbd, opt_modem,
    opt_callerid, opt_lock_dir, opt_led, opt_tunnel, opt_dpl_port, opt_bridge_port, opt_history,
    opt_mo_max, opt_open_metrics, opt_add_user, opt_help,
};

constexpr option long_options[] = {
    {"listen", required_argument, nullptr, opt_listen},
    {"users", required_argument, nullptr, opt_users},
    {"tls-cert", required_argument, nullptr, opt_tls_cert},
    {"tls-key", required_argument, nullptr, opt_tls_key},
    {"spool", required_argument, nullptr, opt_spool},
    {"kst-status", required_argument, nullptr, opt_kst},
    {"sbd-status", required_argument, nullptr, opt_sbd},
    {"modem-status", required_argument, nullptr, opt_modem},
    {"callerid", required_argument, nullptr, opt_callerid},
    {"lock-dir", required_argument, nullptr, opt_lock_dir},
    {"led", required_argument, nullptr, opt_led},
    {"tunnel", required_argument, nullptr, opt_tunnel},
    {"dpl-port", required_argument, nullptr, opt_dpl_port},
    {"bridge-port", required_argument, nullptr, opt_bridge_port},
    {"history", required_argument, nullptr, opt_history},
    {"mo-max", required_argument, nullptr, opt_mo_max},
    {"open-metrics", no_argument, nullptr, opt_open_metrics},
    {"add-user", required_argument, nullptr, opt_add_user},
    {"help", no_argument, nullptr, opt_help},
    {nullptr, 0, nullptr, 0},
};

// Never returns, so callers need no error path of their own. Requested help goes to standard
// output, a complaint to standard error.
[[noreturn]] void usage(int status) {
    fputs(usage_text, status == exit_ok ? stdout : stderr);
    exit(status);
}

long number_or_usage(const char *text, long low, long high) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    long value = strtol(text, &end, 10);
    // end == text means no digits at all, and a nonzero *end means text after the number: "80x" is
    // refused.
    if (errno || end == text || *end || value < low || value > high)
        usage(exit_usage);
    return value;
}

void parse_listen(const char *text, settings &s) {
    const char *colon = strrchr(text, ':');
    if (!colon || colon == text)
        usage(exit_usage);
    s.listen_addr.assign(text, static_cast<size_t>(colon - text));
    s.listen_port = static_cast<uint16_t>(number_or_usage(colon + 1, 1, 65535));
}

// Reads the password: the first line of standard input, at most 1024 bytes.
bool read_password(std::string &password) {
    // Room for 1024 bytes, the line end and the terminating zero.
    char line[1026];
    if (!fgets(line, sizeof line, stdin))
        return false;
    size_t n = strcspn(line, "\r\n");
    // A longer line fills the buffer with 1025 characters and is refused here, so a password is
    // never silently shortened.
    if (n > 1024 || (line[n] == '\0' && n == sizeof line - 1))
        return false;
    password.assign(line, n);
    // An empty line counts as no password.
    return !password.empty();
}

int add_user(const settings &s, const char *name) {
    if (!users_valid_name(name)) {
        fprintf(stderr, "boxpanel: bad user name \"%s\" (letters, digits, '.', '_', '-'; at most %zu)\n", name,
                users_max_name);
        return exit_usage;
    }
    std::string password;
    if (!read_password(password)) {
        fputs("boxpanel: no password on standard input (one line, 1 to 1024 bytes)\n", stderr);
        return exit_failure;
    }
    int err = users_add(s.users.c_str(), name, password);
    // Clears the string on success and failure alike, before its memory is released. libsodium's
    // function is used because a plain memset on a dying object may be optimised away.
    sodium_memzero(password.data(), password.size());
    if (err) {
        // err is an errno value returned by users_add(), so strerror() can name it.
        fprintf(stderr, "boxpanel: cannot write %s: %s\n", s.users.c_str(), strerror(err));
        return exit_failure;
    }
    printf("boxpanel: user %s stored in %s\n", name, s.users.c_str());
    return exit_ok;
}

}  // namespace

int main(int argc, char **argv) {
    settings s;
    // Points into argv, which lasts as long as the process, so no copy is needed.
    const char *new_user = nullptr;
    int c;
    // For an unknown option or a missing argument, getopt_long prints its own message and returns
    // '?', which ends up in the default case.
    while ((c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1) {
        switch (c) {
        case opt_listen: parse_listen(optarg, s); break;
        case opt_users: s.users = optarg; break;
        case opt_tls_cert: s.tls_cert = optarg; break;
        case opt_tls_key: s.tls_key = optarg; break;
        case opt_spool: s.spool = optarg; break;
        case opt_kst: s.kst_status = optarg; break;
        case opt_sbd: s.sbd_status = optarg; break;
        case opt_modem: s.modem_status = optarg; break;
        case opt_callerid: s.callerid = optarg; break;
        case opt_lock_dir: s.lock_dir = optarg; break;
        case opt_led: s.led = optarg; break;
        case opt_tunnel: s.tunnel = optarg; break;
        // The range check comes before the cast, so a value such as 70000 is refused and not
        // wrapped to 4464.
        case opt_dpl_port: s.dpl_port = static_cast<uint16_t>(number_or_usage(optarg, 1, 65535)); break;
        case opt_bridge_port: s.bridge_port = static_cast<uint16_t>(number_or_usage(optarg, 1, 65535)); break;
        case opt_history: s.history = optarg; break;
        case opt_mo_max: s.mo_max = static_cast<size_t>(number_or_usage(optarg, 1, 65536)); break;
        case opt_open_metrics: s.open_metrics = true; break;
        case opt_add_user: new_user = optarg; break;
        case 'h':
        // usage() does not return, so this does not run on into the default case.
        case opt_help: usage(exit_ok);
        default: usage(exit_usage);
        }
    }
    // Refuses leftover arguments, and a certificate without its key or the reverse.
    // http_server::start() relies on this, as it looks at the certificate alone to decide on TLS.
    if (optind != argc || s.tls_cert.empty() != s.tls_key.empty())
        usage(exit_usage);
    // Must come before any other use of libsodium. A result of 1 means it was already initialised
    // and is no error.
    if (sodium_init() < 0) {
        fputs("boxpanel: libsodium cannot start\n", stderr);
        return exit_failure;
    }
    // Adding a user ends here, before the history folder is touched or a port is opened.
    if (new_user)
        return add_user(s, new_user);

    // The loop owns the signals; every thread started later inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // Has to stay ahead of loop.start() and server.start(). A thread started earlier would have
    // the signals unblocked, and their default action would end the process without the orderly
    // stop below.
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    // Writing to a connection the other side has closed then fails with EPIPE and does not end the
    // process.
    signal(SIGPIPE, SIG_IGN);

    // The order of these objects matters: the loop and the server refer to those declared before
    // them, and destruction runs in reverse. On an early return the server thus goes before the
    // hub and the history it uses.
    hub shared;
    history hist(s.history);
    watch_loop loop(s, shared, hist);
    // Started before the server, so a failure here ends the program before the web port is opened.
    if (!loop.start())
        return exit_failure;
    http_server server(s, shared, hist);
    if (!server.start())
        return exit_failure;
    const char *scheme = s.tls_cert.empty() ? "http" : "https";
    fprintf(stderr, "boxpanel: serving on %s://%s:%u\n", scheme, s.listen_addr.c_str(), s.listen_port);
    // Announced only after server.start() succeeded, when the port is already listening.
    svc_ready("serving on %s://%s:%u", scheme, s.listen_addr.c_str(), s.listen_port);
    // Holds the main thread until the loop ends; the shutdown follows from here.
    loop.run(stops);
    // The hub stops first, which wakes the threads blocked in wait_change(). server.stop() waits
    // for the connection threads to finish, and in the other order it could be held up by those
    // still waiting for a change.
    shared.stop();
    server.stop();
    return exit_ok;
}
