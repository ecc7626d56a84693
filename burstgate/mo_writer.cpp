// SPDX-License-Identifier: Apache-2.0
// The MO sink of both network sides: one outbox file per message.
#include "burstgate.h"

#include "log.h"
#include "sbdspool.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

// Numbers start at 0 with every start of the program; each message takes its
// own, whichever thread writes it.
static std::atomic<unsigned long long> mo_counter{0};

void sbdwrite(std::span<const uint8_t> data) {
    for (;;) {
        unsigned long long n = mo_counter.fetch_add(1, std::memory_order_relaxed);
        char name[sbdspool_name_size];
        char path[sizeof settings.outbox + sizeof name];  // never cut
        snprintf(name, sizeof name, "%010llu.sbd", n);
        snprintf(path, sizeof path, "%s/%s", settings.outbox, name);
        // After a restart the outbox can still hold messages the modem side
        // has not sent under the low numbers: they keep their names, and this
        // message takes the next free one. The write itself never replaces a
        // file either, for the case where the name is taken meanwhile.
        if (access(path, F_OK) == 0)
            continue;
        // An MO message costs money to send and the box can lose power at
        // any moment: it is on the disk before the modem side can see it.
        int err = sbdspool_writefile(settings.outbox, name, data.data(), data.size(), "sbdwrite",
                                     sbdspool_durability::synced);
        if (err == EEXIST)
            continue;
        if (err == 0)
            TRACE(LOG_INFO, "sbdwrite to %s %d bytes\n", path, static_cast<int>(data.size()));
        return;
    }
}
