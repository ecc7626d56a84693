// SPDX-License-Identifier: Apache-2.0
// What the watch loop learns and the web threads show: the latest snapshot
// of the box, the last trace lines, the last MT messages and MO messages
// sent, and counters, under one lock. Every change wakes the event streams.
#pragma once

#include "box_files.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

inline constexpr size_t trace_keep = 1000;  // lines kept for the page and the download
inline constexpr size_t messages_keep = 20; // MT received and MO sent, each

struct trace_line {
    uint64_t seq;
    std::string text;  // as the link monitor prints it, without the line end
    std::string json;  // the same line as a JSON object, without the line end
};

struct mt_message {
    time_t time;
    std::string data;
};

struct mo_record {
    time_t time;
    std::string user;
    std::string name;  // spool file name
    size_t size;
};

struct hub_counters {
    unsigned long long datagrams = 0;  // DPL datagrams seen
    unsigned long long mt = 0;         // MT messages received from the bridge
    unsigned long long mo = 0;         // MO messages sent from the page
    bool bridge_connected = false;
};

// Versions of the parts, for the event streams to tell what is new.
struct hub_versions {
    uint64_t box = 0;
    uint64_t trace = 0;  // seq of the last trace line
    uint64_t messages = 0;
    uint64_t logouts = 0;  // event streams then check their sessions
    bool operator==(const hub_versions &) const = default;
};

class hub {
  public:
    void set_box(box_snapshot snapshot);  // a new version only when it differs
    void add_trace(std::string text, std::string json);
    void add_mt(std::string data);
    void add_mo(mo_record record);
    void count_datagram();
    void set_bridge(bool connected);
    void note_logout();

    // Copies under the lock.
    box_snapshot box() const;
    hub_counters counters() const;
    hub_versions versions() const;
    std::deque<mt_message> mt() const;
    std::deque<mo_record> mo() const;
    // Trace lines after `seq`, at most `max` of the newest.
    std::deque<trace_line> trace_after(uint64_t seq, size_t max = trace_keep) const;

    // Waits until the versions differ from `seen`, the hub stops or the time
    // is up; returns the versions then.
    hub_versions wait_change(const hub_versions &seen, std::chrono::milliseconds timeout) const;
    void stop();
    bool stopping() const;

  private:
    void changed();  // called with the lock held

    mutable std::mutex lock_;
    mutable std::condition_variable wake_;
    bool stop_ = false;
    hub_versions versions_;
    box_snapshot box_;
    std::deque<trace_line> trace_;
    std::deque<mt_message> mt_;
    std::deque<mo_record> mo_;
    hub_counters counters_;
};
