// SPDX-License-Identifier: Apache-2.0
// MO store: box folders, the spool write, the mo.jsonl line and the record of
// what was stored, kept so that a resent push is recognised.
#include "mo_store.h"

#include "mqtt_queue.h"
#include "sbdground.h"
#include "sbdspool.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What tells a resent push from a new one: the gateway resends the same
// MOMSN and session time.
struct push_key {
    uint16_t momsn;
    uint32_t session_time;
    bool operator==(const push_key &) const = default;
};

// The last keys stored per box, read back from mo.jsonl when the box is first
// seen after a start. Resends follow within minutes, so a few suffice.
constexpr size_t keys_kept = 64;
constexpr off_t jsonl_tail_read = 16384;
std::map<std::string, std::deque<push_key>> recent;

void remember(std::deque<push_key> &keys, push_key key) {
    keys.push_back(key);
    if (keys.size() > keys_kept)
        keys.pop_front();
}

// Loads the keys of the last lines of `jsonl` (a missing file has none).
void load_keys(const char *jsonl, std::deque<push_key> &keys) {
    int fd = open(jsonl, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char tail[jsonl_tail_read + 1];
    off_t end = lseek(fd, 0, SEEK_END);
    off_t from = end > jsonl_tail_read ? end - jsonl_tail_read : 0;
    ssize_t n = end > 0 ? pread(fd, tail, static_cast<size_t>(end - from), from) : 0;
    close(fd);
    if (n <= 0)
        return;
    tail[n] = '\0';
    // The first line may be cut by the tail: it starts after a line end.
    char *line = from > 0 ? strchr(tail, '\n') : tail;
    while (line && *line) {
        char *next = strchr(line, '\n');
        if (next)
            *next++ = '\0';
        const char *m = strstr(line, "\"momsn\":");
        const char *t = strstr(line, "\"session_time\":");
        unsigned momsn;
        unsigned long session_time;
        if (m && t && sscanf(m, "\"momsn\":%u", &momsn) == 1 && sscanf(t, "\"session_time\":%lu", &session_time) == 1)
            remember(keys, {static_cast<uint16_t>(momsn), static_cast<uint32_t>(session_time)});
        line = next;
    }
}

// Appends one line to `path` and flushes it.
bool append_line(const char *path, const char *line, size_t len) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        TRACE(LOG_ERR, "open(%s) failed: %m", path);
        return false;
    }
    bool ok = write(fd, line, len) == static_cast<ssize_t>(len) && fdatasync(fd) == 0;
    if (!ok)
        TRACE(LOG_ERR, "write to %s failed: %m", path);
    close(fd);
    return ok;
}

// The line of mo.jsonl (and the MQTT meta message) for a stored message.
size_t format_line(char *out, size_t size, const sbdpush_mo &mo, const char *file, time_t received) {
    char location[128] = "";
    if (mo.has_location)
        snprintf(location, sizeof location, ",\"location\":{\"latitude\":%.5f,\"longitude\":%.5f,\"cep_km\":%" PRIu32 "}",
                 mo.location.latitude, mo.location.longitude, mo.location.cep_km);
    int n = snprintf(out, size,
                     "{\"file\":\"%s\",\"imei\":\"%s\",\"momsn\":%u,\"mtmsn\":%u,\"session_time\":%" PRIu32
                     ",\"session_status\":%u,\"cdr_reference\":%" PRIu32 "%s,\"bytes\":%zu,\"received\":%lld}\n",
                     file, mo.imei, mo.momsn, mo.mtmsn, mo.session_time, mo.session_status, mo.cdr_reference,
                     location, mo.payload.size(), static_cast<long long>(received));
    return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

// Writes the payload as the next spool file of `dir`; the name is kept.
bool write_spool_file(const char *dir, const sbdpush_mo &mo, char (&name)[sbdspool_name_size]) {
    // Another writer (or a consumer's delete) may race for a name: try anew.
    for (int attempt = 0; attempt < 3; attempt++) {
        if (!sbdspool_nextfilename(dir, name, sizeof name))
            return false;
        int err = sbdspool_writefile(dir, name, mo.payload.data(), mo.payload.size(), "mo_store",
                                     sbdspool_durability::synced);
        if (err == 0)
            return true;
        if (err != EEXIST)
            return false;
    }
    return false;
}

}  // namespace

void sync_dir(const char *dir) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool make_box_dir(const char *parent, const char *dir) {
    if (mkdir(dir, 0755) == 0) {
        sync_dir(parent);
        return true;
    }
    if (errno == EEXIST)
        return true;
    TRACE(LOG_ERR, "mkdir(%s) failed: %m", dir);
    return false;
}

store_result mo_store(const sbdpush_mo &mo, time_t received) {
    if (!mo.has_payload) {
        TRACE(LOG_INFO, "IMEI %s: session without a message (MOMSN %u)", mo.imei, mo.momsn);
        return store_result::mailbox_check;
    }
    char box[path_size], modir[path_size], jsonl[path_size];
    snprintf(box, sizeof box, "%s/%s", settings.spool, mo.imei);
    snprintf(modir, sizeof modir, "%s/%s/mo", settings.spool, mo.imei);
    snprintf(jsonl, sizeof jsonl, "%s/%s/mo.jsonl", settings.spool, mo.imei);

    auto [entry, fresh] = recent.try_emplace(mo.imei);
    std::deque<push_key> &keys = entry->second;
    if (fresh)
        load_keys(jsonl, keys);
    push_key key{mo.momsn, mo.session_time};
    for (const push_key &k : keys) {
        if (k == key) {
            TRACE(LOG_NOTICE, "IMEI %s: MOMSN %u of %" PRIu32 " already stored", mo.imei, mo.momsn,
                  mo.session_time);
            return store_result::duplicate;
        }
    }

    if (!make_box_dir(settings.spool, box) || !make_box_dir(box, modir))
        return store_result::failed;
    char name[sbdspool_name_size];
    if (!write_spool_file(modir, mo, name))
        return store_result::failed;
    char line[512];
    size_t len = format_line(line, sizeof line, mo, name, received);
    // Without its line the message would be stored again when resent.
    if (len == 0 || !append_line(jsonl, line, len))
        return store_result::failed;
    remember(keys, key);
    if (settings.mqtt)
        mqtt_queue(mo, line, len);
    TRACE(LOG_NOTICE, "IMEI %s: stored %s (MOMSN %u, %zu bytes)", mo.imei, name, mo.momsn, mo.payload.size());
    return store_result::stored;
}
