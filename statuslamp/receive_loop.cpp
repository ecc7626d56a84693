// SPDX-License-Identifier: Apache-2.0
#include "receive_loop.h"

#include "cms_file.h"
#include "failure_episode.h"
#include "lamp_status.h"
#include "led.h"
#include "relay.h"
#include "signal_stats.h"
#include "status_file.h"
#include "svcnotify.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr char sbd_status_path[] = "/tmp/sbd.status";

uint8_t datagram_buffer[datagram_size_max];
char datagram_hex[datagram_hex_size];
lamp_report report;

}  // namespace

void run_receive_loop(const lamp_links &links) {
    lamp_status current = {};
    lamp_status previous = {};
    failure_episode receive_failing;
    svc_watchdog &watchdog = svc_process_watchdog();
    int alive_id = watchdog.join();
    svc_ready("relaying to UDP %u", static_cast<unsigned>(links.out_udp_port));
    for (;;) {
        // The wait is bounded by the watchdog alone; idle, nothing else wakes it.
        watchdog.alive(alive_id);
        pollfd waiting = {links.receive_socket, POLLIN, 0};
        int ready = poll(&waiting, 1, watchdog.wait_ms());
        if (ready == 0)
            continue;
        ssize_t received =
            ready < 0 ? -1 : recv(links.receive_socket, datagram_buffer, sizeof datagram_buffer, MSG_DONTWAIT);
        if (received < 0) {
            // No datagram (SIGUSR1 interrupts the wait, or another reader of
            // the port took it): nothing to pass on.
            // An error that stays is reported once and tried at a slower pace.
            if (errno != EINTR && errno != EAGAIN) {
                if (receive_failing.failed())
                    perror("recv");
                receive_failing.pause();
            }
            continue;
        }
        if (unsigned failures = receive_failing.ended())
            fprintf(stderr, "recv works again after %u failures\n", failures);
        std::span<const uint8_t> datagram(datagram_buffer, static_cast<size_t>(received));
        links.interfaces->refresh();
        relay_datagram(links.send_socket, links.interfaces->entries(), links.relay, links.out_udp_port, datagram);
        decode_primitive(current, datagram);
        current.cms_error = read_cms_code(sbd_status_path);
        evaluate(current, report);
        if (current.led_state != previous.led_state)
            write_led_state(static_cast<unsigned>(current.led_state));
        format_hex(datagram, datagram_hex, sizeof datagram_hex);
        write_status_file(datagram_hex, current, report, signal_stats_text());
        previous = current;
    }
}
