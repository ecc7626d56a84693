// ttywarden: takes, checks and releases UUCP-style tty lock files
// ("/var/lock/LCK.." followed by the device name, the owner's PID as text).
#pragma once

#include "log.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// Records carry the program's name as their source file, and the function
// named in the call.
#define WTRACE(level, ...) trace("ttywarden", __LINE__, __func__, (level), __VA_ARGS__)
#define WTRACE_AS(func, level, ...) trace("ttywarden", __LINE__, (func), (level), __VA_ARGS__)

// ---- result codes --------------------------------------------------------

// Top four bits: the result type; low 24 bits: an errno value or 0.
using lock_result = uint32_t;

enum : lock_result {
    SUCCESS = 0u << 28,
    ALREADY_LOCKED = 1u << 28,
    BAD_PID = 2u << 28,
    PID_NOT_PARENT = 3u << 28,
    FILE_NOT_FOUND = 4u << 28,
    ALREADY_FLOCKED = 5u << 28,
    NOT_OWNER = 6u << 28,
    USAGE_ERROR = 7u << 28,
    NOT_REGULAR_FILE = 8u << 28,
    RESULT_STALE = 9u << 28,
    STALE_BUT_RECENT = 10u << 28,
    ERROR = 11u << 28,
};

inline constexpr lock_result result_type_mask = 0xfu << 28;
inline constexpr lock_result result_errno_mask = 0xffffffu;

inline lock_result with_errno(lock_result type, int err) {
    return type | (static_cast<lock_result>(err) & result_errno_mask);
}
inline unsigned result_type(lock_result code) { return code >> 28; }
inline lock_result result_kind(lock_result code) { return code & result_type_mask; }
inline int result_errno(lock_result code) { return static_cast<int>(code & result_errno_mask); }

// What the whole run found; kept across the attempts of one action.
struct result_detail {
    pid_t owner;      // PID found in or written into the lock file, 0 for none
    pid_t stale_pid;  // PID of a removed stale lock file, 0 for none or garbage
};
extern result_detail detail;

// ---- lock-file record ----------------------------------------------------

struct lockfile {
    const char *arg;  // the file argument as given
    char *name;       // path of the lock file (owned)
    char *tty;        // resolved device path when arg names a device (owned), else null
    struct stat st;   // the lock file as fstat saw it
};

// Frees `name` and `tty` and resets every field but `arg`.
void lockfile_clear(lockfile *f);

// One zero-filled record per file argument, released with their copies.
class lockfile_table {
  public:
    explicit lockfile_table(unsigned count);
    ~lockfile_table();
    lockfile_table(const lockfile_table &) = delete;
    lockfile_table &operator=(const lockfile_table &) = delete;
    lockfile *records() const { return records_; }

  private:
    unsigned count_;
    lockfile *records_;
};

enum lock_mode { MODE_LOCK = 0, MODE_UNLOCK = 1, MODE_IS_LOCKED = 2 };

lock_result lockfile_resolve(lockfile *f, lock_mode mode);
// Opens and inspects an existing lock file, removing it when stale. With a
// place for the descriptor, the file stays open with its advisory lock held.
lock_result lockfile_open(lockfile *f, int *fd_out, pid_t *owner_out);
lock_result lockfile_lock(lockfile *f);
// lockfile_lock, tried again for up to `wait_secs` seconds while the lock is
// held or its stale file may not be removed yet; with 0, one plain lock.
lock_result lockfile_lock_waiting(lockfile *f, int wait_secs);
lock_result lockfile_unlock(lockfile *f);
lock_result lockfile_is_locked(lockfile *f);

// ---- lock-file content ---------------------------------------------------

enum class content_kind { empty, garbage, invalid, pid };

struct lock_content {
    content_kind kind;
    pid_t pid;  // the PID read (negative for invalid), 0 for empty or garbage
};

// Reads the bytes of a lock file: 4 bytes are a binary PID in host order,
// anything else is text for atoi.
lock_content parse_lock_content(const char *text, size_t len);

// ---- settings ------------------------------------------------------------

struct warden_settings {
    int32_t pid;        // --pid, 0 when absent
    int32_t wait;       // --wait: seconds a lock waits for the lock file to go
    int32_t stalesecs;  // --stalesecs
    bool daemonize;     // -d: the system log goes without LOG_PERROR
    unsigned nfiles;
    lockfile *files;
    log_config log;
    const char *argv0;
};
extern warden_settings settings;

// The help text on standard error; returns USAGE_ERROR.
lock_result usage();

// ---- result line ---------------------------------------------------------

// The result line for `code` with its newline; returns the text's length.
int format_result(char *buf, size_t size, lock_result code);
// Prints the result line on standard output; returns the result type.
unsigned print_result(lock_result code);
