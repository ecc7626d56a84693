// SPDX-License-Identifier: Apache-2.0
// One pass over the inbox: every MT file goes out as a UDP broadcast and to
// every TCP client, then is deleted.
#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>

// Where the broadcasts go: the send socket (SO_BROADCAST), the destination
// (its address is set per interface) and the current interface list.
struct mt_broadcast {
    int socket;
    sockaddr_in destination;
    const ifaddrs *interfaces;
};

// Returns how many files another reader's lock held back.
int process_mt_sbd(mt_broadcast &out);
