// SPDX-License-Identifier: Apache-2.0
// netprobe: settings, command line, configuration dump and start of the test.
#include "netprobe.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <strings.h>

config cfg = {
    .rhost = nullptr,
    .rport = 0,
    .lhost = nullptr,
    .lport = 0,
    .indir = "/sd/sbd/files",
    .outdir = "/tmp/testout",
    .reuseaddr = 0,
    .broadcast = 0,
    .log = {LOG_NOTICE, "netprobe", false, true, false, false},
};

sockaddr_in remote_addr;

// Exit statuses: help and option errors count as success; a wrong number of
// arguments does not; fatal records (die) end with 1 as well.
constexpr int exit_ok = 0;
constexpr int exit_bad_arguments = 1;

// The text lists letters the parser does not take (-a, -A) and calls -h help;
// it is kept as the tool has always shown it.
constexpr char usage_text[] =
    "USAGE: %s [options] <test> TODO\n"
    "\n"
    "Options\n"
    "    -a, --rhost=host     Remote host address\n"
    "    -p, --rport=n        Report port\n"
    "    -A, --lhost=host     Local host address (default ANY)\n"
    "    -P, --lport=n        Local port\n"
    "    -l, --log-level=host Log level (0-11)\n"
    "    -X, --dump-hex       Dump hex\n"
    "    -i, --indir=dir      Input directory\n"
    "    -o, --outdir=dir     Output directory\n"
    "    -r, --reuseaddr\n"
    "    -b, --broadcast\n"
    "    -h, --help\n"
    "\n"
    "Tests\n"
    "    udp-server\n"
    "    udp-client\n"
    "    tcp-server\n"
    "    tcp-client\n";

constexpr char short_options[] = "h:p:H:P:i:o:rbl:X?";

// Codes of the long options that have no letter.
enum { opt_rhost = 256, opt_lhost };

constexpr option long_options[] = {
    {"rhost", required_argument, nullptr, opt_rhost},
    {"rport", required_argument, nullptr, 'p'},
    {"lhost", required_argument, nullptr, opt_lhost},
    {"lport", required_argument, nullptr, 'P'},
    {"indir", required_argument, nullptr, 'i'},
    {"outdir", required_argument, nullptr, 'o'},
    {"reuseaddr", no_argument, nullptr, 'r'},
    {"broadcast", no_argument, nullptr, 'b'},
    {"log-level", required_argument, nullptr, 'l'},
    {"dump-hex", no_argument, nullptr, 'X'},
    {"help", no_argument, nullptr, '?'},
    {nullptr, 0, nullptr, 0},
};

static void usage(const char *prog) { fprintf(stderr, usage_text, prog); }

// Ports keep the low 16 bits of the number, as atoi reads it.
static uint16_t port_number(const char *text) { return static_cast<uint16_t>(atoi(text)); }

// Reads the options into cfg; help and option errors end the program.
static void parse_options(int argc, char **argv) {
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case opt_rhost: cfg.rhost = optarg; break;
        case 'p': cfg.rport = port_number(optarg); break;
        case opt_lhost: cfg.lhost = optarg; break;
        case 'P': cfg.lport = port_number(optarg); break;
        case 'i': cfg.indir = optarg; break;
        case 'o': cfg.outdir = optarg; break;
        case 'r': cfg.reuseaddr = 1; break;
        case 'b': cfg.broadcast = 1; break;
        case 'l': cfg.log.level = atoi(optarg); break;
        case 'X': cfg.log.dbg_hex = true; break;
        case '?':  // --help, -?, an unknown option or a missing argument
            usage(argv[0]);
            exit(exit_ok);
        default:  // -h and -H are taken but mean nothing
            usage(argv[0]);
            break;
        }
    }
}

static const char *or_null(const char *text) { return text ? text : "(null)"; }

static void dump_config(const config *c) {
    fprintf(stderr,
            "struct config %p = {\n"
            "    .rhost\t\t '%s'\n"
            "    .rport\t\t %hu\n"
            "    .lhost\t\t '%s'\n"
            "    .lport\t\t %hu\n"
            "    .indir\t\t '%s'\n"
            "    .outdir\t '%s'\n"
            "    .reuseaddr\t %d\n"
            "    .broadcast\t %d\n"
            "    .log.level\t %d\n"
            "    .log.prog_name\t '%s'\n"
            "    .log.syslog\t\t %d\n"
            "    .log.dbg_timestamps\t %d\n"
            "    .log.dbg_src\t %d\n"
            "    .log.dbg_hex\t %d\n"
            "}\n",
            static_cast<const void *>(c), or_null(c->rhost), c->rport, or_null(c->lhost), c->lport, c->indir,
            c->outdir, c->reuseaddr, c->broadcast, c->log.level, or_null(c->log.prog_name), c->log.syslog,
            c->log.dbg_timestamps, c->log.dbg_src, c->log.dbg_hex);
}

int main(int argc, char **argv) {
    log_cfg = &cfg.log;
    parse_options(argc, argv);
    dump_config(&cfg);

    sockaddr_in local_addr;
    init_addr(&local_addr, cfg.lhost, cfg.lport);
    init_addr(&remote_addr, cfg.rhost, cfg.rport);

    if (optind != argc - 1) {
        usage(argv[0]);
        return exit_bad_arguments;
    }
    const char *test = argv[optind];

    if (strcasecmp(test, "udp-server") == 0) {
        unique_fd sock = bind_a_socket(test, &local_addr, false);
        udp_server(sock.get());
    }
    if (strcasecmp(test, "udp-client") == 0) {
        // Replies may come from anywhere to the local port, broadcasts included.
        sockaddr_in recv_addr;
        init_addr(&recv_addr, nullptr, cfg.lport);
        unique_fd send_sock = bind_a_socket(test, &local_addr, false);
        unique_fd recv_sock = bind_a_socket(test, &recv_addr, true);
        udp_client(send_sock.get(), recv_sock.get(), &recv_addr);
    }
    // The tcp tests are named in the usage text but do nothing.
    return exit_ok;
}
