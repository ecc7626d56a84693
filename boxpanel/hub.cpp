// SPDX-License-Identifier: Apache-2.0
// The shared state between the watch loop and the web threads.
#include "hub.h"

// Several threads may wait at once, each with its own idea of what it has seen, so all are woken.
void hub::changed() { wake_.notify_all(); }

void hub::set_box(box_snapshot snapshot) {
    std::lock_guard<std::mutex> hold(lock_);
    // An equal snapshot neither raises the version nor wakes a waiter.
    if (snapshot == box_)
        return;
    box_ = std::move(snapshot);
    versions_.box++;
    changed();
}

void hub::add_trace(std::string text, std::string json) {
    std::lock_guard<std::mutex> hold(lock_);
    // The new version number doubles as the line's seq. The first line gets 1, so trace_after(0)
    // starts with the oldest line kept.
    trace_.push_back({++versions_.trace, std::move(text), std::move(json)});
    if (trace_.size() > trace_keep)
        trace_.pop_front();
    changed();
}

void hub::add_mt(std::string data) {
    std::lock_guard<std::mutex> hold(lock_);
    mt_.push_back({time(nullptr), std::move(data)});
    if (mt_.size() > messages_keep)
        mt_.pop_front();
    // The counter keeps rising while the list stays at its last 20 messages.
    counters_.mt++;
    versions_.messages++;
    changed();
}

void hub::add_mo(mo_record record) {
    std::lock_guard<std::mutex> hold(lock_);
    mo_.push_back(std::move(record));
    if (mo_.size() > messages_keep)
        mo_.pop_front();
    counters_.mo++;
    versions_.messages++;
    changed();
}

void hub::count_datagram() {
    std::lock_guard<std::mutex> hold(lock_);
    // No version changes here, so datagrams alone wake nobody.
    counters_.datagrams++;
}

void hub::set_bridge(bool connected) {
    std::lock_guard<std::mutex> hold(lock_);
    if (counters_.bridge_connected == connected)
        return;
    counters_.bridge_connected = connected;
    // The connection state has no version of its own and shares the one for messages.
    versions_.messages++;
    changed();
}

void hub::note_logout() {
    std::lock_guard<std::mutex> hold(lock_);
    versions_.logouts++;
    changed();
}

box_snapshot hub::box() const {
    std::lock_guard<std::mutex> hold(lock_);
    return box_;
}

hub_counters hub::counters() const {
    std::lock_guard<std::mutex> hold(lock_);
    return counters_;
}

hub_versions hub::versions() const {
    std::lock_guard<std::mutex> hold(lock_);
    return versions_;
}

std::deque<mt_message> hub::mt() const {
    std::lock_guard<std::mutex> hold(lock_);
    return mt_;
}

std::deque<mo_record> hub::mo() const {
    std::lock_guard<std::mutex> hold(lock_);
    return mo_;
}

std::deque<trace_line> hub::trace_after(uint64_t seq, size_t max) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::deque<trace_line> out;
    for (auto it = trace_.rbegin(); it != trace_.rend() && it->seq > seq && out.size() < max; ++it)
        out.push_front(*it);
    return out;
}

hub_versions hub::wait_change(const hub_versions &seen, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is tested before sleeping, so a change made since the caller read its versions
    // is not missed.
    wake_.wait_for(hold, timeout, [&] { return stop_ || !(versions_ == seen); });
    return versions_;
}

void hub::stop() {
    std::lock_guard<std::mutex> hold(lock_);
    // Never reset, so later calls of wait_change() return at once.
    stop_ = true;
    changed();
}

bool hub::stopping() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stop_;
}
