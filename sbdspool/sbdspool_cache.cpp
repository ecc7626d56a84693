// SPDX-License-Identifier: Apache-2.0
// What the listing rules would find, kept up to date from the events of a
// directory watch, so that a busy or long spool is not listed per message.
#include "sbdspool.h"
#include "sbdspool_listing.h"

#include "dirwatch.h"
#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t appeared = IN_CREATE | IN_MOVED_TO;
constexpr uint32_t vanished = IN_DELETE | IN_MOVED_FROM;

// The temporary name of this writer's last file comes and goes with every
// write of its own; its number is the final name's, which stays.
bool own_temporary(const sbdspool_next_cache &cache, const char *name) {
    size_t len = strlen(cache.written);
    return len > 0 && strncmp(name, cache.written, len) == 0 && strcmp(name + len, ".tmp") == 0;
}

}  // namespace

bool sbdspool_nextname(const char *dir, sbdspool_next_cache &cache, char *name, size_t size) {
    if (!cache.known) {
        if (!sbdspool_nextfilename(dir, name, size))
            return false;
        long long next;
        sbdspool_name_number(name, &next);
        cache.max = next - 1;
        cache.known = true;
        return true;
    }
    snprintf(name, size, "%010lli.sbd", cache.max + 1);
    return true;
}

void sbdspool_next_wrote(sbdspool_next_cache &cache, const char *name, int err) {
    long long value;
    if (err == 0 && sbdspool_numbered(name, &value)) {
        if (value > cache.max)
            cache.max = value;
        snprintf(cache.written, sizeof cache.written, "%s", name);
    } else {
        cache.known = false;  // someone else may hold the name
    }
}

void sbdspool_next_event(sbdspool_next_cache &cache, const dirwatch_event &event) {
    long long value;
    if (event.rescan()) {
        cache.known = false;
    } else if (!cache.known || own_temporary(cache, event.name) || !sbdspool_name_number(event.name, &value)) {
        return;
    } else if ((event.mask & appeared) && value > cache.max) {
        cache.max = value;
    } else if ((event.mask & vanished) && value >= cache.max) {
        // Another entry may carry the same number, or the highest left is
        // lower: only a listing tells.
        cache.known = false;
    }
}

bool sbdspool_oldestname(const char *dir, sbdspool_oldest_cache &cache, char *name, size_t size) {
    if (!cache.known) {
        sbdspool_listing listing(dir);
        if (!listing.ok()) {
            trace(__FILE_NAME__, __LINE__, "sbdspool_lastfile", LOG_ERR, "scandir failed with error %s",
                  strerror(errno));
            return false;
        }
        cache.names.clear();
        long long value;
        for (int i = 0; i < listing.count(); i++)
            if (sbdspool_numbered(listing.name(i), &value))
                cache.names.insert(listing.name(i));
        cache.known = true;
    }
    if (cache.names.empty())
        return false;
    snprintf(name, size, "%s", cache.names.begin()->c_str());
    return true;
}

void sbdspool_oldest_event(sbdspool_oldest_cache &cache, const dirwatch_event &event) {
    long long value;
    if (event.rescan()) {
        cache.known = false;
    } else if (!cache.known || !sbdspool_numbered(event.name, &value)) {
        return;
    } else if (event.mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) {
        cache.names.insert(event.name);
    } else if (event.mask & vanished) {
        cache.names.erase(event.name);
    }
}
