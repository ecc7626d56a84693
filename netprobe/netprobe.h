// SPDX-License-Identifier: Apache-2.0
// netprobe: UDP test tool for the IP side of the SBD paths. One test per run:
// "udp-server" echoes datagrams, "udp-client" sends the files of a directory
// and saves what comes back.
#pragma once

#include "log.h"
#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

// The program's settings, filled from the command line.
struct config {
    const char *rhost;  // remote host, absent = any address
    uint16_t rport;
    const char *lhost;  // local host, absent = any address
    uint16_t lport;
    const char *indir;   // files the client sends
    const char *outdir;  // where the client saves the replies
    int reuseaddr;       // SO_REUSEADDR on every socket
    int broadcast;       // SO_BROADCAST on every socket
    log_config log;
};

extern config cfg;
// Where the client sends its datagrams (rhost, rport).
extern sockaddr_in remote_addr;

// Fills `addr` with the IPv4 address of `host` (literal or looked up; absent
// = any address) and `port`. Failures end the program.
int init_addr(sockaddr_in *addr, const char *host, uint16_t port);

// A UDP socket bound to `addr`, with the options the settings ask for;
// `name` labels the records. Failures end the program.
unique_fd bind_a_socket(const char *name, const sockaddr_in *addr, bool want_broadcast);

// A block of `size` bytes rounded up to whole pages; the rounded size goes to
// `size_out`. Failure ends the program.
void *malloc_or_die(size_t *size_out, size_t size);

// Echoes every datagram to its sender; never returns.
[[noreturn]] void udp_server(int sock);

// One exchange per regular file of the input directory, in alphabetical order:
// send the file to the remote address, save the reply under the same name in
// the output directory.
void udp_client(int send_sock, int recv_sock, const sockaddr_in *recv_addr);
