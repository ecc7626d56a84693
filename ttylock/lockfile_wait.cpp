// SPDX-License-Identifier: Apache-2.0
// A waiting lock: the attempts of a plain lock, repeated whenever the lock
// file goes away, its owner ends or it may have turned stale, until the lock
// is had or the wait is over.
#include "ttylock.h"
#include "ttylock_trace.h"

#include "dirwatch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A death changes no file, and a dead owner's file becomes stale only with
// time: the file and the owner are looked at again at least this often.
constexpr int64_t recheck_ms = 1000;

int64_t monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return clock_ms(now);
}

// Results that a later attempt may turn into a lock.
bool worth_waiting(lock_result result) {
    switch (result_kind(result)) {
    case ALREADY_LOCKED:
    case STALE_BUT_RECENT:
    case ALREADY_FLOCKED:
    case RESULT_STALE:
        return true;
    default:
        return false;
    }
}

// Milliseconds until the lock file of a dead owner is old enough to be
// removed (the age counts in whole seconds of the wall clock).
int64_t until_stale_ms(const lockfile *f, const lock_params &p) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return ms_until_stale(f->st.st_mtime, p.stalesecs, now);
}

// Readable once the owner has ended; -1 when it cannot be had.
unique_fd owner_exit(pid_t owner) {
    return unique_fd(owner > 0 ? static_cast<int>(syscall(SYS_pidfd_open, owner, 0)) : -1);
}

enum class woken { clock, file_gone, owner_ended };

// Sleeps until the lock file `base` goes away, the owner ends, or the clock
// reaches `until`. Other names in the directory (other runs' files among
// them) do not end the wait.
woken wait_for_change(dirwatch &watch, int owner, const char *base, int64_t until) {
    for (int64_t left = until - monotonic_ms(); left > 0; left = until - monotonic_ms()) {
        pollfd waits[] = {{watch.fd(), POLLIN, 0}, {owner, POLLIN, 0}};
        poll(waits, 2, static_cast<int>(left));
        if (waits[1].revents)
            return woken::owner_ended;
        dirwatch_event event;
        bool gone = false;
        while (watch.next(event))
            gone |= event.rescan() || strcmp(event.name, base) == 0;
        if (gone)
            return woken::file_gone;
    }
    return woken::clock;
}

}  // namespace

// In 64 bits: a 32-bit long overflows after 24.8 days of uptime.
int64_t clock_ms(const timespec &t) { return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000; }

int64_t ms_until_stale(time_t mtime, int32_t stalesecs, const timespec &now) {
    int64_t ms = (int64_t{mtime} + stalesecs - now.tv_sec) * 1000 - now.tv_nsec / 1000000;
    return ms > 0 ? ms : 0;
}

lock_result lockfile_lock_waiting(lockfile *f, const lock_params &p, lock_detail *found, int wait_secs) {
    lock_result result = lockfile_lock(f, p, found);
    if (wait_secs <= 0 || !worth_waiting(result))
        return result;

    const int64_t deadline = monotonic_ms() + int64_t{wait_secs} * 1000;
    // Every attempt makes the record's name afresh: the watch keeps copies.
    char dir[PATH_MAX];
    char base[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", f->name);
    char *slash = strrchr(dir, '/');
    snprintf(base, sizeof base, "%s", slash + 1);
    *slash = '\0';
    // Watched before the next attempt: a removal right after any attempt
    // still ends the wait that follows it.
    dirwatch watch;
    int lock_dir = watch.add(dir, IN_DELETE | IN_MOVED_FROM);
    pid_t ended_owner = 0;

    for (;;) {
        result = lockfile_lock(f, p, found);
        int64_t left = deadline - monotonic_ms();
        if (!worth_waiting(result) || left <= 0)
            return result;

        int64_t timeout = std::min(left, recheck_ms);
        if (result_kind(result) == STALE_BUT_RECENT)
            timeout = std::min(timeout, until_stale_ms(f, p));
        if (result_kind(result) == ALREADY_FLOCKED)
            timeout = std::min(timeout, int64_t{10});  // another run is deciding
        if (!watch.watching(lock_dir))
            timeout = std::min(timeout, int64_t{100});
        // An owner that has ended but is not yet reaped still counts as
        // alive: from then on only the clock brings the next look.
        bool watch_owner = result_kind(result) == ALREADY_LOCKED && found->owner != ended_owner;
        unique_fd owner = owner_exit(watch_owner ? found->owner : 0);
        LTRACE(LOG_DEBUG, "waiting up to %lld ms for %s", static_cast<long long>(timeout), f->name);
        switch (wait_for_change(watch, owner.get(), base, monotonic_ms() + timeout)) {
        case woken::owner_ended:
            LTRACE(LOG_DEBUG, "owner %d of %s ended", found->owner, f->name);
            ended_owner = found->owner;
            break;
        case woken::file_gone:
            LTRACE(LOG_DEBUG, "%s went away", f->name);
            break;
        case woken::clock:
            break;
        }
    }
}
