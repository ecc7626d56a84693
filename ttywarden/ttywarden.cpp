// SPDX-License-Identifier: Apache-2.0
// ttywarden: the serial lock-file manager. One run performs one action on one
// lock file and prints one result line on standard output:
//   ttywarden [options] lock|unlock|is-locked|monitor <file>
// Exit status:
//   0-11            the result type of the line (lock and unlock without
//                   --pid: USAGE_ERROR, 7)
//   0               option or argument errors, after the help text on
//                   standard error; no result line
//   256 - ENOSYS    monitor, which is not implemented
//   1               a file argument that cannot be resolved (other than a
//                   missing one)
#include "warden.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

static constexpr char short_options[] = "p:w:s:x:dlLh";
static constexpr option long_options[] = {
    {"pid", required_argument, nullptr, 'p'},
    {"wait", required_argument, nullptr, 'w'},
    {"stalesecs", required_argument, nullptr, 's'},
    {"debug-level", required_argument, nullptr, 'x'},
    {"daemonize", no_argument, nullptr, 'd'},
    {"syslog", no_argument, nullptr, 'l'},
    {"no-syslog", no_argument, nullptr, 'L'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
static constexpr int min_level = 0;
static constexpr int max_level = LOG_DEBUG;

// Applies one option; false for a usage error.
static bool apply_option(int opt, const char *value) {
    switch (opt) {
    case 'p':
        settings.pid = atoi(value);
        if (settings.pid < 1) {
            fprintf(stderr, "Bad PID: %s\n", value);
            return false;
        }
        return true;
    case 'w':
        if (atoi(value) < 0) {
            fprintf(stderr, "--wait %s is invalid\n", value);
            return false;
        }
        settings.wait = atoi(value);
        return true;
    case 's':
        if (atoi(value) < 0) {
            fprintf(stderr, "--stalesecs %s is invalid\n", value);
            return false;
        }
        settings.stalesecs = atoi(value);
        return true;
    case 'x': {
        int level = atoi(value);
        if (level < min_level || level > max_level) {
            fprintf(stderr, "--debug %d out of range (%u - %u)\n", level, unsigned{min_level}, unsigned{max_level});
            return false;
        }
        settings.log.level = level;
        return true;
    }
    case 'd':
        settings.daemonize = true;
        return true;
    case 'l':
        settings.log.syslog = true;
        return true;
    case 'L':
        settings.log.syslog = false;
        return true;
    default:  // -h, or an option getopt_long has already complained about
        return false;
    }
}

static bool parse_options(int argc, char **argv) {
    int opt;
    while ((opt = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1)
        if (!apply_option(opt, optarg))
            return false;
    return true;
}

// Lock and unlock need the PID of the process that holds the lock.
static lock_result check_pid() {
    if (settings.pid == 0) {
        WTRACE(LOG_ERR, "--pid required for lock and unlock\n");
        return usage();
    }
    if (kill(settings.pid, 0) != 0) {
        WTRACE(LOG_ERR, "No such process: %d\n", settings.pid);
        return with_errno(BAD_PID, ENOENT);
    }
    if (settings.pid != getppid())
        WTRACE(LOG_WARNING, "The supplied PID is not the parent of this process, but continuing anyway\n");
    return SUCCESS;
}

// A file argument the action cannot use: the help follows its record.
static lock_result with_help(lock_result result) {
    if (result == USAGE_ERROR)
        usage();
    return result;
}

static bool one_file() {
    if (settings.nfiles == 1)
        return true;
    WTRACE_AS("main", LOG_ERR, "This action requires exactly one lock file name.");
    usage();
    return false;
}

int main(int argc, char **argv) {
    log_cfg = &settings.log;
    settings.argv0 = argv[0];

    if (!parse_options(argc, argv)) {
        usage();
        return 0;
    }
    if (settings.log.syslog)
        openlog("ttywarden", settings.daemonize ? LOG_PID : LOG_PID | LOG_PERROR, LOG_USER);
    WTRACE(LOG_NOTICE, "Starting ttywarden with log level %d", settings.log.level);

    if (argc - optind < 2) {
        usage();
        return 0;
    }
    const char *action = argv[optind];
    settings.nfiles = static_cast<unsigned>(argc - optind - 1);
    lockfile_table table(settings.nfiles);
    settings.files = table.records();
    WTRACE(LOG_DEBUG, "Action: %s", action);
    for (unsigned i = 0; i < settings.nfiles; i++) {
        settings.files[i].arg = argv[optind + 1 + static_cast<int>(i)];
        WTRACE(LOG_DEBUG, "file[%u] '%s'", i, settings.files[i].arg);
    }

    lockfile *file = &settings.files[0];
    const lock_params params = lock_params_of(settings);
    lock_result result;
    if (strcasecmp(action, "lock") == 0 || strcasecmp(action, "unlock") == 0) {
        result = check_pid();
        if (result == SUCCESS) {
            if (!one_file())
                return 0;
            result = with_help(strcasecmp(action, "lock") == 0
                                   ? lockfile_lock_waiting(file, params, &detail, settings.wait)
                                   : lockfile_unlock(file, params, &detail));
        }
    } else if (strcasecmp(action, "is-locked") == 0) {
        if (!one_file())
            return 0;
        // The advisory lock taken while inspecting is held until the run ends.
        int held = -1;
        result = with_help(lockfile_is_locked(file, params, &detail, &held));
    } else if (strcasecmp(action, "monitor") == 0) {
        fprintf(stderr, "monitor not yet implemented\n");
        return -ENOSYS;
    } else {
        usage();
        return 0;
    }
    return static_cast<int>(print_result(result));
}
