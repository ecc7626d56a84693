// SPDX-License-Identifier: Apache-2.0
// The state folder of messages not yet published to the broker: each stored
// MO message is kept there (its meta line, then its bytes) until the broker
// acknowledged it, so that a broker that is down or restarts loses nothing,
// whatever a consumer does with the spool file meanwhile.
#pragma once

#include "sbdpush.h"

#include <cstddef>

inline constexpr char mqtt_outgoing_dir[] = "mqtt-out";

// Keeps `mo` with its meta line (a JSON object ending in a line end), flushed.
void mqtt_queue(const sbdpush_mo &mo, const char *meta, size_t meta_len);
