// SPDX-License-Identifier: Apache-2.0
// UUCP-style tty lock files ("/var/lock/LCK.." followed by the device name,
// the owner's PID as text): taking, inspecting and releasing them without
// races between the programs that follow these rules, and removing the
// files of owners that are gone.
#pragma once

#include "log.h"

#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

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

// ---- what a caller gives and gets back -----------------------------------

struct lock_params {
    const char *lock_dir;  // where device lock files live ("/var/lock")
    pid_t pid;             // the PID a lock is taken or released for; 0 to inspect only
    int32_t stalesecs;     // a dead owner's file is removed only once it is this old
};

// What one action found; kept across its attempts.
struct lock_detail {
    pid_t owner;      // PID found in or written into the lock file, 0 for none
    pid_t stale_pid;  // PID of a removed stale lock file, 0 for none or garbage
};

// ---- lock-file record ----------------------------------------------------

struct lockfile {
    const char *arg;  // the file argument as given
    char *name;       // path of the lock file (owned)
    char *tty;        // resolved device path when arg names a device (owned), else null
    struct stat st;   // the lock file as fstat saw it
};

// Frees `name` and `tty` and resets every field but `arg`.
void lockfile_clear(lockfile *f);

enum lock_mode { MODE_LOCK = 0, MODE_UNLOCK = 1, MODE_IS_LOCKED = 2 };

// A device under /dev/ gives "<lock_dir>/LCK.." plus its name with every "/"
// turned into "_"; any other path is the lock file itself. A path that does
// not suit the mode gives USAGE_ERROR after a record; a path that cannot be
// resolved for another reason than a missing file ends the program.
lock_result lockfile_resolve(lockfile *f, lock_mode mode, const lock_params &p);
// Opens and inspects an existing lock file, removing it when stale. With a
// place for the descriptor, the file stays open with its advisory lock held
// (-1 when it could not be opened); without, it is closed.
lock_result lockfile_open(lockfile *f, const lock_params &p, lock_detail *found, int *fd_out, pid_t *owner_out);
lock_result lockfile_lock(lockfile *f, const lock_params &p, lock_detail *found);
// lockfile_lock, tried again for up to `wait_secs` seconds while the lock is
// held or its stale file may not be removed yet; with 0, one plain lock.
lock_result lockfile_lock_waiting(lockfile *f, const lock_params &p, lock_detail *found, int wait_secs);
// Removes the lock file named by a path (not a device) when p.pid owns it.
lock_result lockfile_unlock(lockfile *f, const lock_params &p, lock_detail *found);
// Removes a resolved lock file when p.pid owns it, or it was stale.
lock_result lockfile_remove_own(lockfile *f, const lock_params &p, lock_detail *found);
// SUCCESS when not locked (a missing file included). `fd_out` as for
// lockfile_open.
lock_result lockfile_is_locked(lockfile *f, const lock_params &p, lock_detail *found, int *fd_out);

// ---- for daemons ---------------------------------------------------------

// One attempt, never waiting, to lock device `tty` for p.pid: SUCCESS, or
// why not (ALREADY_LOCKED with the live owner in found->owner,
// STALE_BUT_RECENT while a dead owner's file is too young to remove, ...).
lock_result ttylock_take(const char *tty, const lock_params &p, lock_detail *found);
// Removes the lock of device `tty` when p.pid holds it; a file another
// process holds stays (ALREADY_LOCKED).
lock_result ttylock_release(const char *tty, const lock_params &p);

// ---- lock-file content ---------------------------------------------------

enum class content_kind { empty, garbage, invalid, pid };

struct lock_content {
    content_kind kind;
    pid_t pid;  // the PID read (negative for invalid), 0 for empty or garbage
};

// Reads the bytes of a lock file: 4 bytes are a binary PID in host order,
// anything else is text for atoi.
lock_content parse_lock_content(const char *text, size_t len);

// ---- waiting arithmetic --------------------------------------------------

// Milliseconds of a clock reading, in 64 bits on every target.
int64_t clock_ms(const timespec &t);
// Milliseconds from `now` until a file modified at `mtime` is `stalesecs`
// old (a clock that stepped back may put that weeks ahead); 0 once it is.
int64_t ms_until_stale(time_t mtime, int32_t stalesecs, const timespec &now);
