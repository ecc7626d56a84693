// SPDX-License-Identifier: Apache-2.0
// sbdmodem: settings, command line and start-up.
#include "sbdmodem.h"
#include "work_loop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns the command line into one global settings object and brings the process to the point where
// the work loop can run. The defaults come from the struct itself, parse_options overwrites them,
// and default_directories fills in the directories that were not named; other code then reads the
// object directly. String settings point into argv or into buffers inside the object, so nothing
// is freed. Start-up order matters: options come before anything that uses them, and the state
// directory is made before the process detaches, so that a failure still reaches the caller as an
// exit status.
sbdmodem_settings settings;

// The level here holds only until main copies the one from settings over it.
static log_config sbdmodem_log = {LOG_NOTICE, "sbdmodem", true, false, false, false};

// The single %s takes invocation_name. A new option needs an entry here, in long_options and in
// the switch of parse_options.
static const char usage_text[] =
    "Usage: %s --device PATH [--baud N] [--flow none|rtscts] [--spool DIR] [--mo-dir DIR]...\n"
    "          [--mt-dir DIR] [--lock-dir DIR] [--state-dir DIR] [--status FILE] [--metrics FILE]\n"
    "          [--mailbox-check SECONDS] [--max-mo BYTES] [--budget N] [--daemon] [--log-level N]\n"
    "          [--command-timeout MS] [--session-timeout SECONDS] [--backoff-base MS]\n"
    "          [--backoff-cap MS] [--try-later SECONDS]\n";

// Values start at 256, above any character code, because getopt_long returns these and the short
// option letters through the same int.
enum : int {
    opt_baud = 256, opt_flow, opt_spool, opt_mo_dir, opt_mt_dir, opt_lock_dir, opt_state_dir, opt_status,
    opt_metrics, opt_mailbox, opt_max_mo, opt_budget, opt_command_timeout, opt_session_timeout,
    opt_backoff_base, opt_backoff_cap, opt_try_later,
};

// The 'D' of --device is only a case label: it is not in the short option string, so there is no
// -D. The all-zero entry ends the table.
static const option long_options[] = {
    {"device", required_argument, nullptr, 'D'},
    {"baud", required_argument, nullptr, opt_baud},
    {"flow", required_argument, nullptr, opt_flow},
    {"spool", required_argument, nullptr, opt_spool},
    {"mo-dir", required_argument, nullptr, opt_mo_dir},
    {"mt-dir", required_argument, nullptr, opt_mt_dir},
    {"lock-dir", required_argument, nullptr, opt_lock_dir},
    {"state-dir", required_argument, nullptr, opt_state_dir},
    {"status", required_argument, nullptr, opt_status},
    {"metrics", required_argument, nullptr, opt_metrics},
    {"mailbox-check", required_argument, nullptr, opt_mailbox},
    {"max-mo", required_argument, nullptr, opt_max_mo},
    {"budget", required_argument, nullptr, opt_budget},
    {"daemon", no_argument, nullptr, 'd'},
    {"log-level", required_argument, nullptr, 'L'},
    {"command-timeout", required_argument, nullptr, opt_command_timeout},
    {"session-timeout", required_argument, nullptr, opt_session_timeout},
    {"backoff-base", required_argument, nullptr, opt_backoff_base},
    {"backoff-cap", required_argument, nullptr, opt_backoff_cap},
    {"try-later", required_argument, nullptr, opt_try_later},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

static const char *invocation_name = "sbdmodem";

// Help that was asked for goes to stdout, and after an error the text goes to stderr. Since this
// never returns, callers need no break or return after it.
[[noreturn]] static void usage(int status) {
    fprintf(status == exit_ok ? stdout : stderr, usage_text, invocation_name);
    exit(status);
}

// A whole decimal number within [low, high], or the usage text.
static int number(const char *text, int low, int high) {
    char *end;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long value = strtol(text, &end, 10);
    // An empty text leaves end at its start, and "12x" leaves it at the x; both are refused. The
    // range is checked while the value is still a long, so the cast to int below cannot cut it.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        fprintf(stderr, "%s: bad number '%s' (%d to %d)\n", invocation_name, text, low, high);
        usage(exit_usage);
    }
    return static_cast<int>(value);
}

static void parse_options(int argc, char **argv) {
    int c;
    while ((c = getopt_long(argc, argv, "dL:h", long_options, nullptr)) != -1) {
        switch (c) {
        case 'D': settings.device = optarg; break;
        case opt_baud: settings.baud = number(optarg, 1, 4000000); break;
        case opt_flow:
            if (strcmp(optarg, "none") != 0 && strcmp(optarg, "rtscts") != 0)
                usage(exit_usage);
            settings.rtscts = strcmp(optarg, "rtscts") == 0;
            break;
        case opt_spool: settings.spool = optarg; break;
        case opt_mo_dir:
            // Checked before the store, since mo_dirs has exactly mo_dirs_max places.
            if (settings.mo_dir_count == mo_dirs_max) {
                fprintf(stderr, "%s: at most %d --mo-dir\n", invocation_name, mo_dirs_max);
                usage(exit_usage);
            }
            settings.mo_dirs[settings.mo_dir_count++] = optarg;
            break;
        case opt_mt_dir: settings.mt_dir = optarg; break;
        case opt_lock_dir: settings.lock_dir = optarg; break;
        case opt_state_dir: settings.state_dir = optarg; break;
        case opt_status: settings.status = optarg; break;
        case opt_metrics: settings.metrics = optarg; break;
        // Zero turns mailbox sessions off; the upper bound is one week, 604800 seconds.
        case opt_mailbox: settings.mailbox_check = number(optarg, 0, 86400 * 7); break;
        // The upper bound keeps max_mo + 1 bytes, which mo_queue_next reads, within mo_message's
        // buffer.
        case opt_max_mo: settings.max_mo = number(optarg, 1, static_cast<int>(at_mo_max)); break;
        case opt_budget: settings.budget = number(optarg, 0, 100000); break;
        case 'd': settings.daemon_mode = true; break;
        case 'L': settings.log_lvl = number(optarg, LOG_ERR, 8); break;
        case opt_command_timeout: settings.command_timeout = number(optarg, 10, 600000); break;
        case opt_session_timeout: settings.session_timeout = number(optarg, 1, 3600); break;
        case opt_backoff_base: settings.backoff_base = number(optarg, 1, 86400000); break;
        case opt_backoff_cap: settings.backoff_cap = number(optarg, 1, 86400000); break;
        case opt_try_later: settings.try_later = number(optarg, 1, 86400); break;
        case 'h': usage(exit_ok);
        // Also reached for unknown options and missing arguments, which getopt_long reports as '?'
        // after printing its own message.
        default: usage(exit_usage);
        }
    }
    // Words left over after the options are refused, not ignored.
    if (optind < argc || !settings.device) {
        if (!settings.device)
            fprintf(stderr, "%s: --device is required\n", invocation_name);
        usage(exit_usage);
    }
    // Done after the loop so that the order of the two options does not matter. A base of 3600000
    // with the default cap of 1800000 raises the cap to 3600000.
    if (settings.backoff_cap < settings.backoff_base)
        settings.backoff_cap = settings.backoff_base;
}

// The spool's outbox and inbox unless other directories were named.
static void default_directories() {
    // Built after parsing because --spool may follow other options. The buffers belong to settings
    // because the pointers set below must last as long as the process.
    snprintf(settings.default_outbox, sizeof settings.default_outbox, "%s/outbox", settings.spool);
    snprintf(settings.default_inbox, sizeof settings.default_inbox, "%s/inbox", settings.spool);
    // A single --mo-dir therefore replaces the outbox and does not add to it.
    if (settings.mo_dir_count == 0)
        settings.mo_dirs[settings.mo_dir_count++] = settings.default_outbox;
    if (!settings.mt_dir)
        settings.mt_dir = settings.default_inbox;
}

// The state directory must exist before the first MT message.
static void make_state_dir() {
    // mkdir makes only the last part of the path, so the parent must exist. A directory already
    // there keeps its own mode.
    if (mkdir(settings.state_dir, 0700) != 0 && errno != EEXIST) {
        TRACE(LOG_ERR, "mkdir(\"%s\") failed: %m", settings.state_dir);
        exit(exit_fatal);
    }
}

// SIGTERM and SIGINT end the work loop through a descriptor it polls.
static int signals_fd() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // The signals must be blocked for signalfd to receive them; otherwise their default action
    // would end the process at once.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        TRACE(LOG_ERR, "signalfd failed: %m");
        exit(exit_fatal);
    }
    return fd;
}

int main(int argc, char **argv) {
    log_cfg = &sbdmodem_log;
    invocation_name = argv[0];
    // Line buffering makes each line appear at once even when stdout is a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    parse_options(argc, argv);
    sbdmodem_log.level = settings.log_lvl;
    default_directories();
    log_init();
    make_state_dir();

    // daemon(0, 0) moves to the root directory and points the standard streams at /dev/null, so
    // usage errors and a failed state directory are reported before it.
    if (settings.daemon_mode && daemon(0, 0) != 0) {
        perror("Failed to daemonize");
        exit(exit_no_daemon);
    }
    // A line that goes away must not end the process.
    signal(SIGPIPE, SIG_IGN);
    // The descriptor is only lent to work_loop and is closed when main returns; the loop's result
    // becomes the exit status.
    unique_fd signals(signals_fd());
    return work_loop(signals.get());
}
