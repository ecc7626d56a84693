// SPDX-License-Identifier: Apache-2.0
// MT passes on inotify events; timed passes only while a watch is lost or
// another reader holds a file.
#include "mt_schedule.h"

#include "burstgate.h"

#include "sbdspool.h"

#include <cstring>

namespace {

constexpr long unwatched_pass_ms = 1500;
constexpr long held_file_pass_ms = 60000;

long elapsed_ms(const timespec &since) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

}  // namespace

mt_schedule::mt_schedule()
    : inbox_(watch_.add(settings.inbox, IN_MOVED_TO | IN_CLOSE_WRITE)),
      locks_(watch_.add(lock_dir, IN_DELETE | IN_MOVED_FROM | IN_ATTRIB)) {
    clock_gettime(CLOCK_MONOTONIC, &last_pass_);
}

long mt_schedule::interval_ms() {
    // A directory that is not watched (missing at start, say) is watched
    // again as soon as it is back, with a pass for what went unseen.
    if (!watch_.watching(inbox_) || !watch_.watching(locks_))
        return unwatched_pass_ms;
    return held_ > 0 ? held_file_pass_ms : -1;
}

int mt_schedule::timeout_ms() {
    if (pending_)
        return 0;
    long interval = interval_ms();
    if (interval < 0)
        return -1;
    long left = interval - elapsed_ms(last_pass_);
    return left > 0 ? static_cast<int>(left) : 0;
}

bool mt_schedule::take_events(bool count_locks) {
    bool arrived = false;
    dirwatch_event event;
    while (watch_.next(event)) {
        if (event.rescan())
            arrived = true;  // events were missed: look at everything
        // A temporary file closed after writing is renamed into place next:
        // the rename is the event that counts.
        else if (event.watch == inbox_ && !((event.mask & IN_CLOSE_WRITE) && sbdspool_temporary(event.name)))
            arrived = true;
        else if (event.watch == locks_ && count_locks && strncmp(event.name, "in.", 3) == 0)
            arrived = true;
    }
    return arrived;
}

bool mt_schedule::due(bool events) {
    // A watch set up again queues a rescan that no readable descriptor
    // announces: events are taken while one is lost and once after.
    bool watched = watch_.watching(inbox_) && watch_.watching(locks_);
    if (!watched || lost_)
        events = true;
    lost_ = !watched;
    bool due = (events && take_events(true)) || pending_;
    pending_ = false;
    long interval = interval_ms();
    return due || (interval >= 0 && elapsed_ms(last_pass_) >= interval);
}

// The pass removed the reader locks it took: with no file held back those
// removals are its own and call for nothing. With a file held back, a lock
// removed meanwhile may be the holder's (or a stale one the pass removed
// itself): one more pass looks. A file that arrived during the pass may have
// been missed by its listing.
void mt_schedule::passed(int held) {
    held_ = held;
    pending_ = take_events(held > 0);
    clock_gettime(CLOCK_MONOTONIC, &last_pass_);
}
