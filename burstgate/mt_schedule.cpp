// MT passes on inotify events, with the 1.5-second pass as the safety net.
#include "mt_schedule.h"

#include "burstgate.h"

#include "sbdspool.h"

#include <cstring>

namespace {

constexpr long pass_interval_ms = 1500;

long elapsed_ms(const timespec &since) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

}  // namespace

mt_schedule::mt_schedule()
    : inbox_(watch_.add(settings.inbox, IN_MOVED_TO | IN_CLOSE_WRITE)),
      locks_(watch_.add(lock_dir, IN_DELETE | IN_MOVED_FROM)) {
    clock_gettime(CLOCK_MONOTONIC, &last_pass_);
}

int mt_schedule::timeout_ms() const {
    if (pending_)
        return 0;
    long left = pass_interval_ms - elapsed_ms(last_pass_);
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
    // A directory that is not watched (missing at start, say) is watched
    // again as soon as it is back, with a pass for what went unseen.
    if (!watch_.watching(inbox_) || !watch_.watching(locks_))
        events = true;
    bool due = (events && take_events(true)) || pending_;
    pending_ = false;
    return due || elapsed_ms(last_pass_) >= pass_interval_ms;
}

// The pass removed the reader locks it took: those removals are its own.
// A file that arrived during the pass may have been missed by its listing.
void mt_schedule::passed() {
    pending_ = take_events(false);
    clock_gettime(CLOCK_MONOTONIC, &last_pass_);
}
