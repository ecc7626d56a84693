// SPDX-License-Identifier: Apache-2.0
// Watching directories with inotify: one instance holds the watches of a
// thread, reports what happened in them by name, and tells its caller when
// events may have been missed (queue overflow, a watch the kernel dropped
// because its directory went away), so the caller can look at the directory
// itself. A lost watch is reported at once, and set up again by path
// whenever the directory is back.
#pragma once

#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <sys/inotify.h>
#include <vector>

// Events that change which names a directory holds.
inline constexpr uint32_t dirwatch_names = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

// Watches an instance holds unless its owner asks for more (one per box
// folder in a ground server's spool).
inline constexpr int dirwatch_max_watches = 4;

struct dirwatch_event {
    int watch;         // index given by dirwatch::add
    uint32_t mask;     // IN_* bits of the event
    const char *name;  // entry name; "" for the directory itself or a rescan
    // Events of this watch may have been missed: the directory must be read.
    bool rescan() const { return mask & (IN_Q_OVERFLOW | IN_IGNORED); }
};

class dirwatch {
  public:
    // The instance is non-blocking; fd() < 0 if inotify is unavailable. It
    // holds at most `capacity` watches.
    explicit dirwatch(int capacity = dirwatch_max_watches);

    // Watches `dir` (kept as given; the caller keeps it alive) for `mask`
    // (IN_* bits; loss and overflow are always reported). Returns the watch
    // index, or -1 when the instance is full or unavailable. A directory
    // that is missing now is watched as soon as it appears. A directory that
    // another slot already watches shares its kernel watch: the events of
    // both masks come with the first slot's index.
    int add(const char *dir, uint32_t mask);

    // Whether the directory of `watch` is watched right now (false for -1).
    // While it is not, nothing reports changes in it and the caller must
    // look itself.
    bool watching(int watch);

    // The next queued event, without waiting; false when none is queued.
    // Rescan events: an overflow is reported once for every watch; a lost
    // watch for its own index at once (while watching() is false the caller
    // looks itself), and once more when it is set up again, for what went
    // unseen meanwhile.
    bool next(dirwatch_event &event);

    // Waits until an event is queued or `timeout_ms` (-1: no limit) passed.
    // Returns true when an event is queued. Also true at once when a rescan
    // is pending or a lost watch could be set up again.
    bool wait(int timeout_ms);

    int fd() const { return fd_.get(); }

  private:
    struct watch_slot {
        const char *dir = nullptr;
        uint32_t mask = 0;
        int wd = -1;
        bool rescan = false;
    };
    bool rewatch(watch_slot &slot);
    bool pending_rescan(dirwatch_event &event);
    bool fill();

    unique_fd fd_;
    std::vector<watch_slot> slots_;
    int count_ = 0;
    alignas(inotify_event) char buffer_[4096];
    size_t at_ = 0;
    size_t end_ = 0;
};
