// SPDX-License-Identifier: Apache-2.0
// What the box's files say, read into plain records: the modem state that
// statuslamp publishes, the SMS error state, sbdmodem's status, the caller
// ID, the LED, the tunnel's counters, the running daemons and the spool
// queues. Every read is bounded; a missing file gives an absent record.
#pragma once

#include "settings.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

inline constexpr size_t status_file_max = 4096;  // the rest of a longer file is ignored
inline constexpr size_t queue_list_max = 200;    // entries listed per queue; all are counted

// A "key=value" line of a status file.
struct status_pair {
    std::string key;
    std::string value;
    bool operator==(const status_pair &) const = default;
};
struct status_file {
    bool present = false;
    std::vector<status_pair> pairs;  // in file order
    // The value of `key`, or `fallback` when the file lacks it.
    const std::string &get(const char *key, const std::string &fallback = empty) const;
    static const std::string empty;
    bool operator==(const status_file &) const = default;
};

struct led_view {
    int state = -1;  // 0 on, 1 off, 2 fast blink, 3 slow blink; -1 unknown
    const char *name() const;
    bool operator==(const led_view &) const = default;
};

struct tunnel_counters {
    bool present = false;
    unsigned long long rx_packets = 0, tx_packets = 0, rx_bytes = 0, tx_bytes = 0;
    bool operator==(const tunnel_counters &) const = default;
};

struct daemon_view {
    const char *name;
    int pid = 0;  // 0: not running
    bool operator==(const daemon_view &) const = default;
};

struct queue_entry {
    std::string name;
    long long size = 0;
    time_t mtime = 0;
    bool operator==(const queue_entry &) const = default;
};
struct queue_view {
    bool present = false;
    size_t count = 0;                  // every message waiting
    std::vector<queue_entry> entries;  // the oldest queue_list_max of them
    bool operator==(const queue_view &) const = default;
};

// A tty lock file, read as the lock manager reads it.
struct lock_view {
    std::string device;   // the name after "LCK.."
    int pid = 0;          // the owner written in it; 0 for none
    std::string program;  // the owner's command name, when it runs
    time_t mtime = 0;
    const char *state = "";  // "live", "stale" (owner gone) or "no owner"
    bool operator==(const lock_view &) const = default;
};

struct box_snapshot {
    status_file kst;      // statuslamp's modem state
    status_file modem;    // sbdmodem's status
    std::string sms_error;  // the "CMS:" value of the SMS error state file, "" when none
    std::string callerid;
    led_view led;
    tunnel_counters tunnel;
    std::vector<daemon_view> daemons;
    queue_view outbox, inbox;
    std::vector<lock_view> locks;  // by device name

    bool operator==(const box_snapshot &) const = default;
};

// Parses "key=value" lines; lines without '=' are skipped.
void parse_status(const char *text, size_t length, status_file &out);
// The "CMS:" value of an SMS error state file's text: what follows the first
// "\nCMS:" up to the line's end, blanks skipped.
std::string parse_sms_error(const char *text, size_t length);
// The LED state from the LED's trigger and pattern or brightness texts.
int led_state_of(const std::string &trigger, const std::string &second);
// The LED state that the status daemon chooses for a modem state.
int led_state_of(const status_file &kst);

box_snapshot read_box(const settings &s);
// Reads at most `capacity` bytes of a file; -1 when it cannot be read.
ssize_t read_small(const char *path, char *buffer, size_t capacity);
