// SPDX-License-Identifier: Apache-2.0
// pktferry: carries IP packets over SBD. Every packet the kernel routes into
// a TUN/TAP interface becomes a spool file in the server directory (an MO
// message for the modem side); every spool file that appears in the client
// directory (an MT message) is written to the interface as one packet.
#include "pktferry.h"

#include "log.h"
#include "sbdspool.h"
#include "svcnotify.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_tun.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

pktferry_settings settings = {"", IFF_TUN, "", "", "/var/lock"};
int tun_fd = -1;

namespace {

log_config pktferry_log = {
    .level = LOG_NOTICE,
    .prog_name = "pktferry",
    .syslog = true,
    .dbg_timestamps = false,
    .dbg_src = false,
    .dbg_hex = false,
};

constexpr char options[] = "x:i:s:c:l:uah";
constexpr char usage_text[] =
    "Usage:\n"
    "%s -i <ifacename> -s <sbd directory> -c <sdb directory> [-u|-a] [-d]\n"
    "%s -h\n"
    "\n"
    "-i <ifacename>: Name of interface to use (mandatory)\n"
    "-s <sbd directory>|-c <sbd directory>: run in server (-s) or client (-c) mode, and specify sbd "
    "directory (mandatory)\n"
    "-u|-a: use TUN (-u, default) or TAP (-a)\n"
    "-x level: outputs debug information while running\n"
    "-l <lock dir>: (default /var/lock)\n"
    "-h: prints this help text\n";

const char *invocation = "pktferry";

[[noreturn]] void usage() {
    fprintf(stderr, usage_text, invocation, invocation);
    exit(1);
}

// A failed start-up check: its record (from main), then the usage text.
[[noreturn]] void reject(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tracev(__FILE_NAME__, __LINE__, "main", LOG_ERR, fmt, ap);
    va_end(ap);
    usage();
}

// Copies an option argument, cut to the room of `dst`.
void copy_cut(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

void parse_options(int argc, char **argv) {
    int opt;
    while ((opt = getopt(argc, argv, options)) != -1) {
        switch (opt) {
        case 'a':
            settings.tun_type = IFF_TAP;
            break;
        case 'u':
            settings.tun_type = IFF_TUN;
            break;
        case 'c':
            copy_cut(settings.client_dir, sizeof settings.client_dir, optarg);
            break;
        case 's':
            copy_cut(settings.server_dir, sizeof settings.server_dir, optarg);
            break;
        case 'i':
            copy_cut(settings.ifname, sizeof settings.ifname, optarg);
            break;
        case 'l':
            settings.lock_dir = optarg;
            break;
        case 'x':
            log_cfg->level = atoi(optarg);
            break;
        default:  // -h, an unknown option or a missing argument
            usage();
        }
    }
    if (optind < argc)
        usage();
}

bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void start_worker(pthread_t *thread, void *(*entry)(void *), const char *name) {
    int err = pthread_create(thread, nullptr, entry, nullptr);
    if (err != 0)
        DIE("cannot start %s: %s", name, strerror(err));
}

}  // namespace

void worker_ready() {
    static std::atomic<int> ready_workers{0};
    if (++ready_workers == 2)
        svc_ready("tunnel %s: %s out, %s in", settings.ifname, settings.server_dir, settings.client_dir);
}

int main(int argc, char **argv) {
    log_cfg = &pktferry_log;
    invocation = argv[0];
    log_init();
    setvbuf(stdout, nullptr, _IOLBF, 0);  // console lines show at once in a pipe

    parse_options(argc, argv);
    mkdir(settings.lock_dir, 0755);  // usually there already

    if (!settings.ifname[0])
        reject("Must specify interface name!");
    if (!settings.server_dir[0])
        reject("Must specify server directory to write");
    if (!settings.client_dir[0])
        reject("Must specify client directory to read");
    if (!is_directory(settings.server_dir))
        reject("Server reader directory does not exist '%s'", settings.server_dir);
    if (!is_directory(settings.client_dir))
        reject("Client writer directory does not exist '%s'", settings.client_dir);
    sbdspool_remove_old_temporaries(settings.server_dir);

    tun_fd = tun_alloc(settings.ifname, settings.tun_type);
    if (tun_fd < 0)
        DIE("Error connecting to tun/tap interface");
    TRACE(LOG_NOTICE, " Starting up tunnel %s", settings.ifname);

    pthread_t reader, writer;
    start_worker(&reader, tun_reader, "tun_reader");
    start_worker(&writer, tun_writer, "tun_writer");
    pthread_join(reader, nullptr);
    pthread_join(writer, nullptr);
    return 0;
}
