// SPDX-License-Identifier: Apache-2.0
// The peers allowed to send MO messages (-A CIDR, repeatable; none given:
// every peer), and the records of refused peers, at most one per peer a
// minute and ten a minute in all, so that a flood cannot fill the log.
#pragma once

#include <netinet/in.h>

inline constexpr int peer_filter_max = 16;

// Adds "a.b.c.d" or "a.b.c.d/n"; false when the text is not one or the list
// is full.
bool peer_filter_add(const char *cidr);

// Whether the peer may send; a refused one is reported (rate-limited) as
// refused on `side` ("UDP", "TCP").
bool peer_allowed(const sockaddr_in &peer, const char *side);
