// SPDX-License-Identifier: Apache-2.0
// sbdmodem: drives a short-burst-data transceiver on a serial port. MO
// messages are the files of the MO spool directories, each sent in a session
// of its own and deleted only once the gateway took it; MT messages the
// sessions bring are stored in the MT directory before anything else touches
// the transceiver.
#pragma once

#include "dirwatch.h"
#include "log.h"
#include "sbdat.h"
#include "sbdspool.h"
#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>

// Exit statuses.
inline constexpr int exit_ok = 0;         // stopped by SIGTERM or SIGINT, or --help
inline constexpr int exit_fatal = 1;      // a directory, descriptor or the event loop failed
inline constexpr int exit_usage = 2;      // bad command line
inline constexpr int exit_no_daemon = 255;

inline constexpr size_t path_size = 4096;
// A directory and a spool file name in it.
inline constexpr size_t file_path_size = path_size + sbdspool_name_size + 1;
// MO directories watched at once (one inotify instance).
inline constexpr int mo_dirs_max = dirwatch_max_watches;

struct sbdmodem_settings {
    const char *device = nullptr;
    int baud = 19200;
    bool rtscts = false;
    const char *spool = "/tmp/sbd";
    const char *mo_dirs[mo_dirs_max] = {};
    int mo_dir_count = 0;
    const char *mt_dir = nullptr;
    const char *lock_dir = "/var/lock";
    const char *state_dir = "/var/lib/sbdmodem";
    const char *status = "/run/sbdmodem/status";
    const char *metrics = nullptr;
    int mailbox_check = 0;  // seconds between mailbox sessions; 0: none
    int max_mo = 340;
    int budget = 0;  // sessions a day; 0: no limit
    bool daemon_mode = false;
    int log_lvl = LOG_NOTICE;
    // Timings (milliseconds unless named otherwise).
    int command_timeout = 5000;
    int session_timeout = 90;  // seconds; also the transceiver's own (+SBDST)
    int backoff_base = 10000;
    int backoff_cap = 1800000;
    int try_later = 180;  // seconds the gateway asks for with status 36 and 37
    char default_outbox[path_size] = "";
    char default_inbox[path_size] = "";
};
extern sbdmodem_settings settings;

enum class modem_state : uint8_t { starting, idle, session, backoff, no_service, no_transceiver };
const char *state_name(modem_state state);

// Monotonic milliseconds.
int64_t now_ms();

// ---- the transceiver's line -------------------------------------------------

// What a command's reply ended with.
enum class reply_end : uint8_t { ok, error, ready, timeout, line_failed, stopped };

struct reply {
    reply_end end = reply_end::timeout;
    int status = -1;  // the leading status digit (+SBDD, +SBDWB)
    static constexpr int lines_max = 4;
    char lines[lines_max][at_line_max + 1] = {};  // information lines, terminated
    int line_count = 0;
    bool block = false;  // a +SBDRB block arrived
    bool block_checksum_ok = false;
    size_t block_len = 0;
    uint8_t block_data[at_mt_max] = {};
};

// What a command expects besides its final result.
enum : unsigned {
    want_status = 1,  // a status digit comes first
    want_ready = 2,   // ends at READY (+SBDWB)
    want_block = 4,   // a +SBDRB block comes first
};

struct modem {
    unique_fd tty;
    at_reader reader;
    bool set_up = false;
    bool stop = false;
    int signal_fd = -1;
    char imei[16] = "";
    bool has_sbds = true, has_sbdst = true, has_sbdloe = true, has_csq = true, has_cier = true;
    // Figures for the status file.
    modem_state state = modem_state::starting;
    int signal = -1;
    int service = 1;
    long momsn = -1, mtmsn = -1;
    long sent = 0, received = 0, failed_sessions = 0;
    time_t last_session = 0;
    long last_mo_status = -1, last_mt_status = -1;
    long queued_mo = 0;
    long budget_left = -1;  // -1: no budget
    // What the next sessions owe.
    bool ring = false;
    long mt_queued = 0;
    bool mt_pending = false;  // an MT message reported but not stored yet
    long pending_mtmsn = -1, pending_length = -1;
    long last_stored_mtmsn = -1;  // from the state directory
    int mt_read_failures = 0;
    long sessions_today = 0;
    // A session whose result never came: +SBDS tells afterwards whether its
    // MO message went (the MOMSN moved on) and an MT message came.
    bool outcome_unknown = false;
    long sbds_momsn = -1, sbds_mtmsn = -1;
};

// Opens and sets up the line; false (tty closed) when it cannot be had now.
bool tty_open(modem &m);
// Closes the line and releases its lock.
void tty_close(modem &m, const char *why);

// Takes pending SIGTERM or SIGINT signals; true when the program must stop.
bool stop_requested(modem &m);
// Sends "`cmd`\r" and waits up to `timeout_ms` for its reply. Unsolicited
// lines update `m` on the way.
reply_end exchange(modem &m, const char *cmd, int timeout_ms, reply &r, unsigned wants = 0);
// Waits for the rest of a reply (after send_raw); `what` names it in records.
reply_end await_reply(modem &m, const char *what, int timeout_ms, reply &r, unsigned wants = 0);
void reply_clear(reply &r);
// Sends raw bytes (the +SBDWB message and checksum).
bool send_raw(modem &m, std::span<const uint8_t> data, int timeout_ms);
// Takes what the line holds while no command waits (rings, indicators, a
// reboot banner); false when the line failed.
bool drain_line(modem &m);
// Takes what the line brings until it stays silent for `quiet` ms (at most
// `longest` ms); false when the line failed or a stop was asked for.
bool wait_quiet(modem &m, int quiet, int longest);
// Acts on one record that is not part of a command's reply.
void take_unsolicited(modem &m, const at_record &rec);

// Sets the transceiver up afresh (result codes, flow control, IMEI, ring
// alerts, indicator events, session time-out); false when it does not answer.
bool transceiver_setup(modem &m);

// ---- sessions -----------------------------------------------------------

enum class session_result : uint8_t { sent, failed, no_service, try_later, traffic_held, rejected };

struct mo_message {
    char dir[path_size];
    char name[sbdspool_name_size];
    size_t len;
    uint8_t data[at_mo_max + 1];
};

// One session: clears the MO buffer, writes `mo` (when not null) and runs
// +SBDIX (+SBDIXA when answering a ring). An MT message it brings is
// recorded as pending (read_pending_mt reads it next).
session_result run_session(modem &m, const mo_message *mo);
// Asks +SBDS for the sequence numbers; false when it cannot tell.
bool query_sbds(modem &m, bool &mt_waiting);
// The seconds a traffic management period has left (+SBDLOE), or the
// back-off cap's when the transceiver cannot tell.
long traffic_hold_secs(modem &m);

// Reads the MT buffer and stores its message; false when it must be tried
// again later (no new session may overwrite it meanwhile).
bool read_pending_mt(modem &m);

// ---- state that survives a restart --------------------------------------

// Records an MT message reported by a session (flushed) before reading it.
void pending_mt_save(modem &m, long mtmsn, long length);
void pending_mt_load(modem &m);
void pending_mt_clear(modem &m);

// ---- MO queue -----------------------------------------------------------

struct mo_queue {
    dirwatch watch;
    sbdspool_oldest_cache caches[mo_dirs_max];
    int next_dir = 0;  // round robin over the directories
};

// Watches every MO directory.
void mo_queue_start(mo_queue &q);
// Applies the queued watch events.
void mo_queue_events(mo_queue &q);
// Loads the next MO message; false when none waits. An oversize or empty
// file is moved aside and the next one taken.
bool mo_queue_next(mo_queue &q, mo_message &mo);
// After a sent message: deletes its file (the directory flushed after).
void mo_queue_done(mo_queue &q, const mo_message &mo);
// Moves a message the transceiver refuses aside, with a record.
void mo_queue_reject(mo_queue &q, const mo_message &mo, const char *why);
// Messages waiting in all MO directories.
long mo_queue_count(mo_queue &q);

// ---- status -------------------------------------------------------------

// Rewrites --status (and --metrics) when a figure changed.
void status_write(const modem &m);

// A trace record in the name of `func`.
#define TRACE_AS(func, level, ...) trace(__FILE_NAME__, __LINE__, (func), (level), __VA_ARGS__)
