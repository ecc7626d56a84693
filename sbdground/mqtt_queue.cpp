// SPDX-License-Identifier: Apache-2.0
// Writing messages into the publish queue of the state folder.
#include "mqtt_queue.h"

#include "sbdground.h"
#include "sbdspool.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Queues one message as a single file: the meta line, then the raw payload. mqtt_link splits the
// file at the first line end, so `meta` must end with its only one. A failure is just recorded, as
// mo_store has already stored the message.
void mqtt_queue(const sbdpush_mo &mo, const char *meta, size_t meta_len) {
    char dir[path_size];
    snprintf(dir, sizeof dir, "%s/%s", settings.state, mqtt_outgoing_dir);
    std::vector<uint8_t> record(meta, meta + meta_len);
    record.insert(record.end(), mo.payload.begin(), mo.payload.end());
    char name[sbdspool_name_size];
    if (!sbdspool_nextfilename(dir, name, sizeof name) ||
        sbdspool_writefile(dir, name, record.data(), record.size(), "mqtt_queue", sbdspool_durability::synced) != 0)
        TRACE(LOG_ERR, "IMEI %s: MOMSN %u not queued for the broker", mo.imei, mo.momsn);
}
