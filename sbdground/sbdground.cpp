// SPDX-License-Identifier: Apache-2.0
// sbdground: settings, command line and start-up.
#include "sbdground.h"

#include "mqtt_queue.h"
#include "svcnotify.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <mosquitto.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// Fills the process-wide settings from the command line, makes the folders, opens the listener and
// starts the threads that do the work. The order in main() matters: the settings must be complete
// before the first thread runs, because the threads share them without a lock, and detaching must
// come before any thread exists. A bad option ends the program before a folder is made or a port
// is opened. After start-up the main thread only waits for the MO server thread.
static log_config ground_log = {LOG_NOTICE, "sbdground", true, false, false, false};

// Used as a printf format: its one %s takes the program's name, so a literal percent sign added
// here must be doubled.
static const char usage_text[] =
    "Usage: %s [options]\n"
    "  --mo-listen ADDR:PORT     MO pushes from the gateway (default 0.0.0.0:10801)\n"
    "  --allow CIDR              peers allowed to push, repeatable (default loopback only)\n"
    "  --mt-gateway HOST:PORT    where MT messages go (default 127.0.0.1:10800)\n"
    "  --spool DIR               one folder per box (default /var/spool/sbdground)\n"
    "  --ring                    ask for a ring alert with every MT message\n"
    "  --max-connections N       pushes served at once (default 32)\n"
    "  --time-limit SECONDS      per push and per MT exchange (default 10)\n"
    "  --retry SECONDS           first pause after a refusal that may pass (default 10)\n"
    "  --retry-max SECONDS       longest pause (default 900)\n"
    "  --mqtt HOST:PORT          also publish MO and take MT through this broker\n"
    "  --mqtt-prefix P           topic prefix (default sbd)\n"
    "  --state DIR               what is not yet published (default /var/lib/sbdground)\n"
    "  --log-level N             records up to this syslog level (default 5)\n"
    "  --daemon                  detach into the background\n"
    "  --help\n";

// Starts at 256, above every character value, so no id can be mistaken for the '?' that
// getopt_long() returns for an unknown option.
enum option_id {
    opt_mo_listen = 256,
    opt_allow,
    opt_mt_gateway,
    opt_spool,
    opt_ring,
    opt_max_connections,
    opt_time_limit,
    opt_retry,
    opt_retry_max,
    opt_mqtt,
    opt_mqtt_prefix,
    opt_state,
    opt_log_level,
    opt_daemon,
    opt_help,
};

// The null third field makes getopt_long() return the id instead of storing it. The row of zeros
// ends the table and must stay last.
static const option long_options[] = {
    {"mo-listen", required_argument, nullptr, opt_mo_listen},
    {"allow", required_argument, nullptr, opt_allow},
    {"mt-gateway", required_argument, nullptr, opt_mt_gateway},
    {"spool", required_argument, nullptr, opt_spool},
    {"ring", no_argument, nullptr, opt_ring},
    {"max-connections", required_argument, nullptr, opt_max_connections},
    {"time-limit", required_argument, nullptr, opt_time_limit},
    {"retry", required_argument, nullptr, opt_retry},
    {"retry-max", required_argument, nullptr, opt_retry_max},
    {"mqtt", required_argument, nullptr, opt_mqtt},
    {"mqtt-prefix", required_argument, nullptr, opt_mqtt_prefix},
    {"state", required_argument, nullptr, opt_state},
    {"log-level", required_argument, nullptr, opt_log_level},
    {"daemon", no_argument, nullptr, opt_daemon},
    {"help", no_argument, nullptr, opt_help},
    {nullptr, 0, nullptr, 0},
};

static const char *invocation_name = "sbdground";

[[noreturn]] static void usage(int status) {
    fprintf(status == exit_ok ? stdout : stderr, usage_text, invocation_name);
    exit(status);
}

// Must not return: the callers have no else branch and would go on to use the bad value.
[[noreturn]] static void bad_option(const char *name, const char *value) {
    fprintf(stderr, "%s: bad value for --%s: '%s'\n", invocation_name, name, value);
    exit(exit_fatal);
}

// A positive number of seconds with a fraction, at most a day.
static double seconds_arg(const char *name, const char *value) {
    char *end;
    double s = strtod(value, &end);
    // Written as !(s > 0) so that NaN, for which every comparison is false, is refused too. Empty
    // text gives 0 and fails here as well, and "inf" fails the upper bound. That bound also keeps
    // the value in milliseconds, at most 86400000, within an int.
    if (*end != '\0' || !(s > 0) || s > 86400)
        bad_option(name, value);
    return s;
}

// Text options are kept as pointers into argv, which lives as long as the program. A repeated
// option replaces the earlier value, except --allow, which adds up. Checks that involve two
// options or a name lookup wait until the loop is over, since options may come in any order.
static void parse_options(int argc, char **argv) {
    static sockaddr_in mo_listen;
    parse_host_port("0.0.0.0:10801", settings.mo_listen, false);
    int c;
    // The empty short option string leaves only the long forms.
    while ((c = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
        allow_net net;
        char *end;
        switch (c) {
        case opt_mo_listen:
            if (!parse_host_port(optarg, mo_listen, false))
                bad_option("mo-listen", optarg);
            settings.mo_listen = mo_listen;
            break;
        case opt_allow:
            if (!parse_cidr(optarg, net))
                bad_option("allow", optarg);
            // The first entry ends the loopback-only default, because push_allowed() falls back to
            // loopback only while the list is empty. Loopback must then be listed itself if it is
            // still to push.
            settings.allow.push_back(net);
            break;
        case opt_mt_gateway:
            settings.mt_gateway_text = optarg;
            break;
        case opt_spool:
            settings.spool = optarg;
            break;
        case opt_ring:
            settings.ring = true;
            break;
        case opt_max_connections:
            settings.max_connections = static_cast<int>(strtol(optarg, &end, 10));
            if (*end != '\0' || settings.max_connections < 1 || settings.max_connections > 10000)
                bad_option("max-connections", optarg);
            break;
        case opt_time_limit:
            settings.time_limit_ms = static_cast<int>(seconds_arg("time-limit", optarg) * 1000);
            break;
        case opt_retry:
            settings.retry_first_s = seconds_arg("retry", optarg);
            break;
        case opt_retry_max:
            settings.retry_max_s = seconds_arg("retry-max", optarg);
            break;
        case opt_mqtt:
            settings.mqtt = optarg;
            break;
        case opt_mqtt_prefix:
            settings.mqtt_prefix = optarg;
            break;
        case opt_state:
            settings.state = optarg;
            break;
        case opt_log_level:
            settings.log_level = atoi(optarg);
            break;
        case opt_daemon:
            settings.daemon_mode = true;
            break;
        case opt_help:
            usage(exit_ok);
        default:
            // getopt_long() has already printed what was wrong with the option.
            usage(exit_fatal);
        }
    }
    if (optind != argc)
        usage(exit_fatal);
    // --retry 1200 alone would exceed the default longest pause of 900; the longest is raised to
    // 1200, and every pause is then 1200 seconds.
    if (settings.retry_max_s < settings.retry_first_s)
        settings.retry_max_s = settings.retry_first_s;
    // A name is looked up once, at start.
    if (!parse_host_port(settings.mt_gateway_text, settings.mt_gateway, true))
        bad_option("mt-gateway", settings.mt_gateway_text);
    // Only a check, so that a bad broker address stops the program at start; the parsed address is
    // dropped and settings.mqtt stays text.
    sockaddr_in broker;
    if (settings.mqtt && !parse_host_port(settings.mqtt, broker, true))
        bad_option("mqtt", settings.mqtt);
}

// Makes a folder the program owns; failing that, nothing can be stored.
static void make_dir(const char *dir) {
    // An existing folder is the normal case on a restart. mkdir() makes one level only, so the
    // parent must exist; main() therefore makes the state folder before the one inside it.
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
        TRACE(LOG_ERR, "mkdir(%s) failed: %m", dir);
        exit(exit_fatal);
    }
}

// pthread_create() returns its error and does not set errno, hence strerror(err). `arg` is handed
// on as a pointer, so what it points to must outlive the thread's use of it.
static pthread_t start_thread(void *(*entry)(void *), void *arg = nullptr) {
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, entry, arg);
    if (err != 0)
        DIE("pthread_create failed: %s", strerror(err));
    return thread;
}

int main(int argc, char **argv) {
    log_cfg = &ground_log;
    invocation_name = argv[0];
    setvbuf(stdout, nullptr, _IOLBF, 0);
    parse_options(argc, argv);
    ground_log.level = settings.log_level;
    log_init();

    // Done before detaching, so that a failure still reaches the caller as exit_fatal; once
    // daemon() succeeds, the calling process has already ended.
    make_dir(settings.spool);
    if (settings.mqtt) {
        char outgoing[path_size];
        snprintf(outgoing, sizeof outgoing, "%s/%s", settings.state, mqtt_outgoing_dir);
        make_dir(settings.state);
        make_dir(outgoing);
    }
    // daemon() forks, and only the calling thread lives on in the child, so no thread may be
    // started before this.
    if (settings.daemon_mode && daemon(0, 0) != 0) {
        perror("Failed to daemonize");
        exit(exit_no_daemon);
    }
    // A peer that closes early must give a write error on that one connection, not end the whole
    // process.
    signal(SIGPIPE, SIG_IGN);

    // Opened before any thread starts, so a port that cannot be bound ends the program before an
    // MT message is sent. Static because mo_server gets its address.
    static int listener = mo_listen();
    char listen_text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &settings.mo_listen.sin_addr, listen_text, sizeof listen_text);
    TRACE(LOG_NOTICE, "pushes on %s:%d, MT to %s, spool %s", listen_text, ntohs(settings.mo_listen.sin_port),
          settings.mt_gateway_text, settings.spool);
    start_thread(mt_sender);
    if (settings.mqtt) {
        // The library's global set-up is not thread-safe, so it is done here, before the thread
        // that uses it exists.
        mosquitto_lib_init();
        start_thread(mqtt_link);
    }
    pthread_t server = start_thread(mo_server, &listener);
    svc_ready("pushes on %s:%d, MT to %s", listen_text, ntohs(settings.mo_listen.sin_port),
              settings.mt_gateway_text);
    // Returning from main() would end the other threads with it; this join keeps the process
    // running.
    pthread_join(server, nullptr);
    return exit_ok;
}
