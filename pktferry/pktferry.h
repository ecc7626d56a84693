// SPDX-License-Identifier: Apache-2.0
// State and workers of pktferry, shared between its start-up and its two
// worker threads. Everything here is set before the workers start and only
// read afterwards.
#pragma once

#include "failure_episode.h"

#include <cstddef>
#include <net/if.h>
#include <sys/types.h>

// One packet is one SBD message.
inline constexpr size_t packet_size = 2000;
// Paths are formed in buffers of this size.
inline constexpr size_t path_size = 4096;
// Longest directory path kept from the command line, terminator included.
inline constexpr size_t dir_size = 512;

struct pktferry_settings {
    char ifname[IFNAMSIZ];     // interface name; the kernel's name after tun_alloc
    int tun_type;              // IFF_TUN or IFF_TAP
    char server_dir[dir_size]; // packets from the interface are stored here
    char client_dir[dir_size]; // spool files to send into the interface
    const char *lock_dir;      // producer locks "<name>.lck"
};

extern pktferry_settings settings;
// Descriptor of the allocated interface; both workers use it.
extern int tun_fd;

// Opens /dev/net/tun and attaches it to interface `name` (IFNAMSIZ bytes) of
// `type` without packet-information header. Returns the descriptor and
// stores the kernel's name in `name`, or -1 after logging.
int tun_alloc(char *name, int type);

// One read on the interface; -1 on failure. An interface that went away
// fails every read at once: only the first failure of an episode is
// recorded, and each is followed by a pause that grows to a second.
ssize_t cread(int fd, void *buf, size_t count, failure_episode &failing);
// One write on the interface; -1 after logging the error.
ssize_t cwrite(int fd, const void *data, size_t count);

using write_function = ssize_t (*)(int fd, const void *data, size_t count);
// Writes with `write_fn`; a write that accepts no byte is tried again after
// 1 ms, up to ten times. Returns what the last write returned.
ssize_t write_with_retries(write_function write_fn, int fd, const void *data, size_t count);

// A worker serves now; once both do, the service manager learns that the
// tunnel is ready.
void worker_ready();

// Thread entries: interface to server directory, client directory to interface.
void *tun_reader(void *);
void *tun_writer(void *);
