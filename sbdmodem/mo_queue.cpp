// SPDX-License-Identifier: Apache-2.0
// The MO directories: watched, their oldest complete files taken in turn,
// files the transceiver cannot take moved aside.
#include "sbdmodem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Renames tried when the name is already taken in rejected/.
constexpr int reject_names = 100;

// The oldest numbered name of directory `i` that is not being written.
bool oldest_complete(mo_queue &q, int i, char *name, size_t size) {
    // The cache index is the directory's index in mo_dirs, so both arrays must keep the same
    // order.
    auto &cache = q.caches[i];
    if (!sbdspool_oldestname(settings.mo_dirs[i], cache, name, size))
        return false;
    // The first entry that is not temporary wins, so the order of names decides which file counts
    // as oldest. It replaces whatever name the call above put in the buffer.
    for (const auto &entry : cache.names)
        if (!sbdspool_temporary(entry.c_str())) {
            snprintf(name, size, "%s", entry.c_str());
            return true;
        }
    return false;
}

// "rejected" beside the MO directory.
void rejected_dir(const char *mo_dir, char *out, size_t size) {
    // dirname() may change the string it is given, so it works on a copy and the path in settings
    // stays whole.
    char copy[path_size];
    snprintf(copy, sizeof copy, "%s", mo_dir);
    // For /tmp/sbd/outbox this gives /tmp/sbd/rejected. MO directories with the same parent share
    // it, so equal file names can meet there.
    snprintf(out, size, "%s/rejected", dirname(copy));
}

}  // namespace

void mo_queue_start(mo_queue &q) {
    // Events are matched to caches by watch number, so the directories are added in the order of
    // mo_dirs.
    for (int i = 0; i < settings.mo_dir_count; i++)
        if (q.watch.add(settings.mo_dirs[i], sbdspool_watch_mask) < 0)
            TRACE(LOG_WARNING, "%s cannot be watched: it is listed before each session only", settings.mo_dirs[i]);
}

void mo_queue_events(mo_queue &q) {
    dirwatch_event event;
    while (q.watch.next(event))
        if (event.watch >= 0 && event.watch < settings.mo_dir_count)
            sbdspool_oldest_event(q.caches[event.watch], event);
    // Unwatched directories are listed every time.
    for (int i = 0; i < settings.mo_dir_count; i++)
        if (!q.watch.watching(i))
            q.caches[i].known = false;
}

// oldest_complete runs first because names is read right after it; the name it returns is not used
// here.
long mo_queue_count(mo_queue &q) {
    long count = 0;
    char name[sbdspool_name_size];
    for (int i = 0; i < settings.mo_dir_count; i++)
        if (oldest_complete(q, i, name, sizeof name))
            for (const auto &entry : q.caches[i].names)
                count += !sbdspool_temporary(entry.c_str());
    return count;
}

bool mo_queue_next(mo_queue &q, mo_message &mo) {
    for (int turn = 0; turn < settings.mo_dir_count; turn++) {
        // With three directories and next_dir at 1 the order is 1, 2, 0. With none the loop body
        // never runs, so there is no division by zero.
        int i = (q.next_dir + turn) % settings.mo_dir_count;
        while (oldest_complete(q, i, mo.name, sizeof mo.name)) {
            snprintf(mo.dir, sizeof mo.dir, "%s", settings.mo_dirs[i]);
            char path[file_path_size];
            snprintf(path, sizeof path, "%s/%s", mo.dir, mo.name);
            // One byte more than the limit is asked for, so an oversize file shows itself: with a
            // limit of 340, 341 bytes read means too large. mo.data has room for that extra byte.
            ssize_t n = sbdspool_readfile(path, mo.data, static_cast<size_t>(settings.max_mo) + 1);
            if (n < 0) {
                q.caches[i].names.erase(mo.name);  // gone, or not a file: looked at again on a listing
                continue;
            }
            mo.len = static_cast<size_t>(n);
            if (mo.len == 0 || mo.len > static_cast<size_t>(settings.max_mo)) {
                // Rejecting also drops the name from the cache, so the loop goes on to the next
                // file.
                mo_queue_reject(q, mo, mo.len == 0 ? "empty" : "larger than --max-mo");
                continue;
            }
            // The next call starts at the following directory, so a busy one cannot starve the
            // others. The file itself stays in place until mo_queue_done or mo_queue_reject.
            q.next_dir = (i + 1) % settings.mo_dir_count;
            return true;
        }
    }
    return false;
}

void mo_queue_done(mo_queue &q, const mo_message &mo) {
    sbdspool_removefile(mo.dir, mo.name, "mo_queue_done", sbdspool_durability::synced);
    for (int i = 0; i < settings.mo_dir_count; i++)
        if (strcmp(settings.mo_dirs[i], mo.dir) == 0)
            q.caches[i].names.erase(mo.name);
}

void mo_queue_reject(mo_queue &q, const mo_message &mo, const char *why) {
    char dir[path_size + 16];
    rejected_dir(mo.dir, dir, sizeof dir);
    // An existing directory is the normal case after the first rejection.
    if (mkdir(dir, 0755) != 0 && errno != EEXIST)
        TRACE(LOG_ERR, "mkdir(\"%s\") failed: %m", dir);
    char from[file_path_size];
    snprintf(from, sizeof from, "%s/%s", mo.dir, mo.name);
    for (int n = 0; n < reject_names; n++) {
        char to[path_size + 16 + sbdspool_name_size + 8];
        if (n == 0)
            snprintf(to, sizeof to, "%s/%s", dir, mo.name);
        else
            snprintf(to, sizeof to, "%s/%s.%d", dir, mo.name, n);
        // RENAME_NOREPLACE fails with EEXIST instead of overwriting an earlier rejected file; the
        // names tried are name, name.1 and so on up to name.99.
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
            TRACE(LOG_WARNING, "%s (%zu bytes) %s: moved to %s", from, mo.len, why, to);
            break;
        }
        if (errno != EEXIST) {
            TRACE(LOG_ERR, "%s (%zu bytes) %s, and rename to %s failed: %m", from, mo.len, why, to);
            break;
        }
    }
    // The name leaves the cache even when the move failed, so mo_queue_next does not get it
    // straight back from there.
    for (int i = 0; i < settings.mo_dir_count; i++)
        if (strcmp(settings.mo_dirs[i], mo.dir) == 0)
            q.caches[i].names.erase(mo.name);
}
