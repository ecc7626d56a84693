// SPDX-License-Identifier: Apache-2.0
// burstgate: settings, command line and start-up.
#include "burstgate.h"
#include "peer_filter.h"

#include "log.h"
#include "sbdspool.h"
#include "svcnotify.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns the command line into the process-wide settings, prepares the log, lock directory and
// outbox, and then runs the bridge as a TCP and a UDP thread. The order in main matters: the log
// level and spool paths derive from the options, and going into the background must precede the
// threads, because a fork carries over only the calling thread. The threads read the settings
// without a lock, so nothing may change them after that.
burstgate_settings settings;

static log_config burstgate_log = {LOG_NOTICE, "burstgate", true, false, false, false};
static const char *invocation_name = "burstgate";

static const char usage_text[] =
    "Usage: %s [-u] [-d] [-i in_udp_port] [-o out_udp_port] [-t out_tcp_port] [-l spool] [-L log_lvl ] [-A cidr]...\n";
// "-e" is accepted by the parser but has no use: it ends in the usage text.
static const char option_string[] = "udi:l:o:t:e:L:A:";

[[noreturn]] static void usage() {
    fprintf(stderr, usage_text, invocation_name);
    exit(exit_usage);
}

static void parse_options(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, option_string)) != -1) {
        switch (c) {
        case 'u':
            // A toggle: reception is on by default, so one -u turns it off and a second turns it
            // on again.
            settings.udp_receive = !settings.udp_receive;
            break;
        case 'd':
            settings.daemon_mode = !settings.daemon_mode;
            break;
        case 'i':
            settings.in_udp_port = atoi(optarg);
            break;
        case 'o':
            settings.out_udp_port = atoi(optarg);
            break;
        case 't':
            settings.out_tcp_port = atoi(optarg);
            break;
        case 'l':
            // Only the pointer is kept; argv lasts as long as the process.
            settings.spool = optarg;
            break;
        case 'L':
            settings.log_lvl = atoi(optarg);
            break;
        case 'A':
            if (!peer_filter_add(optarg)) {
                fprintf(stderr, "%s: -A %s: not an IPv4 address or range, or more than %d ranges\n", invocation_name,
                        optarg, peer_filter_max);
                usage();
            }
            break;
        default:
            usage();
        }
    }
    // atoi gives 0 for text without a leading number, so "-i abc" ends here too.
    if (settings.in_udp_port == 0 || settings.out_udp_port == 0)
        usage();
}

static void print_settings() {
    printf("baud     = %d\n", 4800);
    printf("inport   = %d\n", settings.in_udp_port);
    printf("outport  = %d\n", settings.out_udp_port);
    printf("tcpport  = %d\n", settings.out_tcp_port);
    printf("bTTY     = %d\n", 0);
    printf("bUDP     = %d\n", settings.udp_receive ? 1 : 0);
    printf("bWRITE   = %d\n", 0);
    printf("eop      = %d\n", -1);
    printf("esc      = %d\n", -1);
    printf("ttynode  = (null)\n");  // there is no tty node
    printf("spooldir = %s\n", settings.spool);
    printf("loglvl   = %d\n", settings.log_lvl);
}

void side_ready() {
    // Atomic because the sides run in different threads. Just one increment yields 2, so readiness
    // is reported once.
    static std::atomic<int> ready_sides{0};
    if (++ready_sides == 2)
        svc_ready("bridging UDP %d and TCP %d with %s", settings.in_udp_port, settings.out_tcp_port, settings.spool);
}

static pthread_t start_thread(void *(*entry)(void *)) {
    pthread_t thread;
    // pthread_create returns its error number instead of setting errno.
    int err = pthread_create(&thread, nullptr, entry, nullptr);
    if (err != 0)
        DIE("pthread_create failed: %s", strerror(err));
    return thread;
}

int main(int argc, char **argv) {
    log_cfg = &burstgate_log;
    invocation_name = argv[0];
    // Console lines show at once, also in a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    parse_options(argc, argv);
    burstgate_log.level = settings.log_lvl;
    snprintf(settings.inbox, sizeof settings.inbox, "%s/%s", settings.spool, "inbox");
    snprintf(settings.outbox, sizeof settings.outbox, "%s/%s", settings.spool, "outbox");

    if (!settings.daemon_mode)
        print_settings();
    log_init();

    // Others must be able to search the directory to look at the locks.
    if (mkdir(lock_dir, 0755) != 0 && errno != EEXIST) {
        TRACE(LOG_ERR, "Failed to create lock directory %s: %m", lock_dir);
        exit(exit_fatal);
    }
    // Done before the servers start, so that no message this process is writing can be taken for
    // an old leftover.
    sbdspool_remove_old_temporaries(settings.outbox);
    // daemon(0, 0) changes to the root directory, so a relative spool path would resolve from
    // there afterwards.
    if (settings.daemon_mode && daemon(0, 0) != 0) {
        perror("Failed to daemonize");
        exit(exit_no_daemon);
    }
    // A TCP client that went away must not end the process.
    signal(SIGPIPE, SIG_IGN);

    start_thread(tcp_server);
    // udp_server does not return, so this join keeps the process alive; returning from main would
    // end the TCP thread as well.
    pthread_join(start_thread(udp_server), nullptr);
    return 0;
}
