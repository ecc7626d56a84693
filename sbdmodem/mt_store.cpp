// SPDX-License-Identifier: Apache-2.0
// MT messages: recorded in the state directory as soon as a session reports
// one, read out of the transceiver's buffer with their length and checksum
// checked, stored in the MT directory with the durable write, and only then
// forgotten. A restart finds the record and reads the buffer before any new
// session can overwrite it.
#include "sbdmodem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char state_file[] = "mt-state";
// +SBDRB reads of one round, and rounds (each after a back-off) before an
// unreadable message is given up.
constexpr int reads_per_round = 3;
constexpr int rounds_max = 10;
// Names taken by another writer between the listing and the write.
constexpr int name_attempts = 3;

bool store_mt(const uint8_t *data, size_t len) {
    for (int attempt = 0; attempt < name_attempts; attempt++) {
        char name[sbdspool_name_size];
        if (!sbdspool_nextfilename(settings.mt_dir, name, sizeof name))
            return false;
        int err = sbdspool_writefile(settings.mt_dir, name, data, len, "store_mt", sbdspool_durability::synced);
        if (err == 0) {
            TRACE_AS("store_mt", LOG_INFO, "MT message of %zu bytes stored as %s/%s", len, settings.mt_dir, name);
            return true;
        }
        if (err != EEXIST)
            return false;
    }
    return false;
}

}  // namespace

namespace {

// Records the state of the last MT message, flushed: reported but not yet
// stored, or stored.
void state_write(long mtmsn, long length, bool stored) {
    char text[80];
    int len = snprintf(text, sizeof text, "mtmsn=%ld length=%ld stored=%d\n", mtmsn, length, stored ? 1 : 0);
    sbdspool_removefile(settings.state_dir, state_file, "mt_state");
    sbdspool_writefile(settings.state_dir, state_file, text, static_cast<size_t>(len), "mt_state",
                       sbdspool_durability::synced);
}

}  // namespace

void pending_mt_save(modem &m, long mtmsn, long length) {
    m.mt_pending = true;
    m.pending_mtmsn = mtmsn;
    m.pending_length = length;
    m.mt_read_failures = 0;
    state_write(mtmsn, length, false);
}

void pending_mt_load(modem &m) {
    char path[path_size + sizeof state_file];
    snprintf(path, sizeof path, "%s/%s", settings.state_dir, state_file);
    char text[80] = "";
    if (access(path, F_OK) != 0 || sbdspool_readfile(path, text, sizeof text - 1) < 0)
        return;
    long mtmsn = -1, length = -1;
    int stored = 0;
    if (sscanf(text, "mtmsn=%ld length=%ld stored=%d", &mtmsn, &length, &stored) != 3) {
        TRACE(LOG_WARNING, "%s: unreadable, the MT buffer is read all the same", path);
        stored = 0;
    }
    m.last_stored_mtmsn = stored ? mtmsn : -1;
    if (stored)
        return;
    m.mt_pending = true;
    m.pending_mtmsn = mtmsn;
    m.pending_length = length;
    TRACE(LOG_NOTICE, "MT message %ld was reported before the restart: read first", mtmsn);
}

void pending_mt_clear(modem &m) {
    m.mt_pending = false;
    m.mt_read_failures = 0;
    m.last_stored_mtmsn = m.pending_mtmsn;
    state_write(m.pending_mtmsn, m.pending_length, true);
}

bool read_pending_mt(modem &m) {
    static reply r;
    for (int attempt = 0; attempt < reads_per_round && m.tty && !m.stop; attempt++) {
        if (exchange(m, "AT+SBDRB", settings.command_timeout, r, want_block) != reply_end::ok || !r.block)
            continue;
        if (!r.block_checksum_ok) {
            TRACE(LOG_WARNING, "MT message %ld: bad checksum on the line, reading it again", m.pending_mtmsn);
            continue;
        }
        if (r.block_len == 0) {
            TRACE(LOG_ERR, "MT message %ld is gone from the transceiver's buffer", m.pending_mtmsn);
            pending_mt_clear(m);
            return true;
        }
        if (m.pending_length >= 0 && r.block_len != static_cast<size_t>(m.pending_length)) {
            TRACE(LOG_WARNING, "MT message %ld: %zu bytes read, %ld reported; reading it again", m.pending_mtmsn,
                  r.block_len, m.pending_length);
            continue;
        }
        if (!store_mt(r.block_data, r.block_len))
            return false;
        m.received++;
        pending_mt_clear(m);
        return true;
    }
    if (!m.tty || m.stop)
        return false;
    if (++m.mt_read_failures >= rounds_max) {
        TRACE(LOG_ERR, "MT message %ld unreadable after %d rounds: given up", m.pending_mtmsn, rounds_max);
        pending_mt_clear(m);
        return true;
    }
    return false;
}
