// SPDX-License-Identifier: Apache-2.0
// ttywarden: takes, checks and releases UUCP-style tty lock files
// ("/var/lock/LCK.." followed by the device name, the owner's PID as text).
#pragma once

#include "log.h"
#include "ttylock.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// Records carry the program's name as their source file, and the function
// named in the call.
#define WTRACE(level, ...) trace("ttywarden", __LINE__, __func__, (level), __VA_ARGS__)
#define WTRACE_AS(func, level, ...) trace("ttywarden", __LINE__, (func), (level), __VA_ARGS__)

// What the whole run found; kept across the attempts of one action.
extern lock_detail detail;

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

// What the lock code needs of the settings.
lock_params lock_params_of(const warden_settings &s);

// The help text on standard error; returns USAGE_ERROR.
lock_result usage();

// ---- result line ---------------------------------------------------------

// The result line for `code` with its newline; returns the text's length.
int format_result(char *buf, size_t size, lock_result code);
// Prints the result line on standard output; returns the result type.
unsigned print_result(lock_result code);
