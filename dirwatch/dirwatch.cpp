// SPDX-License-Identifier: Apache-2.0
// inotify watches that survive overflow and the loss of their directory.
#include "dirwatch.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

// A directory moved away keeps its watch, which then no longer shows the
// path: it is dropped and the path watched afresh. Two slots of one
// directory share the kernel's watch, whose mask is then the union of
// theirs; its events are reported for the first of the two only.
static constexpr uint32_t always_watched = IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

dirwatch::dirwatch(int capacity)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), slots_(static_cast<size_t>(capacity > 0 ? capacity : 0)) {}

bool dirwatch::rewatch(watch_slot &slot) {
    if (!fd_)
        return false;
    slot.wd = inotify_add_watch(fd_.get(), slot.dir, slot.mask | always_watched);
    return slot.wd >= 0;
}

int dirwatch::add(const char *dir, uint32_t mask) {
    if (!fd_ || static_cast<size_t>(count_) == slots_.size())
        return -1;
    watch_slot &slot = slots_[static_cast<size_t>(count_)];
    slot.dir = dir;
    slot.mask = mask;
    rewatch(slot);
    return count_++;
}

bool dirwatch::watching(int watch) {
    if (watch < 0 || watch >= count_)
        return false;
    watch_slot &slot = slots_[static_cast<size_t>(watch)];
    if (slot.wd < 0 && rewatch(slot))
        slot.rescan = true;  // whatever happened meanwhile went unseen
    return slot.wd >= 0;
}

bool dirwatch::pending_rescan(dirwatch_event &event) {
    for (int i = 0; i < count_; i++) {
        if (slots_[i].rescan) {
            slots_[i].rescan = false;
            event = {i, IN_IGNORED, ""};
            return true;
        }
    }
    return false;
}

// Reads the queued events into the buffer; false when none are queued.
bool dirwatch::fill() {
    ssize_t n = fd_ ? read(fd_.get(), buffer_, sizeof buffer_) : -1;
    at_ = 0;
    end_ = n > 0 ? static_cast<size_t>(n) : 0;
    return end_ > 0;
}

bool dirwatch::next(dirwatch_event &event) {
    for (;;) {
        if (pending_rescan(event))
            return true;
        if (at_ >= end_) {
            for (int i = 0; i < count_; i++)
                watching(i);
            if (pending_rescan(event))
                return true;
            if (!fill())
                return false;
        }
        const auto *raw = reinterpret_cast<const inotify_event *>(buffer_ + at_);
        at_ += sizeof(inotify_event) + raw->len;
        if (raw->mask & IN_Q_OVERFLOW) {
            for (int i = 0; i < count_; i++)
                slots_[i].rescan = true;
            continue;
        }
        int watch = 0;
        while (watch < count_ && slots_[watch].wd != raw->wd)
            watch++;
        if (watch == count_)
            continue;  // a watch dropped earlier
        if (raw->mask & (IN_IGNORED | IN_MOVE_SELF)) {
            if (raw->mask & IN_MOVE_SELF)
                inotify_rm_watch(fd_.get(), raw->wd);
            for (int i = watch; i < count_; i++) {
                if (slots_[i].wd == raw->wd) {
                    slots_[i].rescan = true;
                    rewatch(slots_[i]);
                }
            }
            continue;
        }
        event = {watch, raw->mask, raw->len ? raw->name : ""};
        return true;
    }
}

bool dirwatch::wait(int timeout_ms) {
    for (int i = 0; i < count_; i++)
        watching(i);
    for (int i = 0; i < count_; i++)
        if (slots_[i].rescan)
            return true;
    if (at_ < end_)
        return true;
    pollfd p = {fd_.get(), POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    return ready > 0 || (ready < 0 && errno == EINTR);
}
