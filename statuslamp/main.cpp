// SPDX-License-Identifier: Apache-2.0
// statuslamp: relays the handset-link datagrams to every broadcast address,
// distils the modem state from them and from the SMS error file into
// "/tmp/kst.status", and shows it on one LED.
#include "led.h"
#include "receive_loop.h"
#include "relay.h"
#include "signal_stats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr char usage_format[] = "Usage: %s [-d] [-i in_udp_port] [-o out_udp_port] [-l led_name] [-r relay_iface]...\n";
constexpr char option_string[] = "di:o:l:r:";

// Exit statuses.
constexpr int exit_usage = 0;
constexpr int exit_led_failed = 1;
constexpr int exit_startup_failed = -1;

struct settings {
    uint16_t in_udp_port = 10001;
    uint16_t out_udp_port = 10002;
    bool daemonize = false;
    relay_ifaces relay = {};
};

[[noreturn]] void usage_exit(const char *program) {
    fprintf(stderr, usage_format, program);
    exit(exit_usage);
}

[[noreturn]] void perror_exit(const char *what) {
    perror(what);
    exit(exit_startup_failed);
}

// `-l` shows state 0 on the LED as soon as it is seen.
settings parse_options(int argc, char **argv) {
    settings s;
    int option;
    while ((option = getopt(argc, argv, option_string)) != -1) {
        switch (option) {
        case 'd':
            s.daemonize = true;
            break;
        case 'i':
            s.in_udp_port = static_cast<uint16_t>(atoi(optarg));
            break;
        case 'o':
            s.out_udp_port = static_cast<uint16_t>(atoi(optarg));
            break;
        case 'l':
            led_set_name(optarg);
            if (write_led_state(LED_ON) != 0) {
                fprintf(stderr, "Failed to set LED state for %s\n", optarg);
                exit(exit_led_failed);
            }
            break;
        case 'r':
            if (s.relay.count == relay_iface_max) {
                fprintf(stderr, "At most %d relay interfaces\n", relay_iface_max);
                usage_exit(argv[0]);
            }
            s.relay.names[s.relay.count++] = optarg;
            break;
        default:
            usage_exit(argv[0]);
        }
    }
    if (s.in_udp_port == 0 || s.out_udp_port == 0)
        usage_exit(argv[0]);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (!signal_stats_init())
        perror("statistics reset failed");
    settings s = parse_options(argc, argv);
    if (s.daemonize && daemon(0, 0) != 0)
        perror_exit("Failed to daemonize");

    lamp_links links = {};
    links.out_udp_port = s.out_udp_port;
    links.relay = s.relay;
    links.send_socket = open_send_socket();
    if (links.send_socket < 0)
        perror_exit("setsockopt SO_BROADCAST");
    links.receive_socket = open_receive_socket();
    if (links.receive_socket < 0)
        perror_exit("setsockopt SO_REUSEADDR");
    // Without its port the daemon would never see a datagram.
    if (bind_receive_socket(links.receive_socket, s.in_udp_port) != 0)
        perror_exit("bind");

    // Taken anew whenever an IPv4 address comes or goes. Without a list
    // nothing is relayed, but the status file and the LED still follow the
    // datagrams.
    static netif_list interfaces;
    if (!interfaces.entries())
        perror("getifaddrs");
    links.interfaces = &interfaces;
    run_receive_loop(links);
}
