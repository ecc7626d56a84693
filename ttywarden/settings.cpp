// SPDX-License-Identifier: Apache-2.0
// The run's settings with their defaults, and the help text that documents
// those defaults.
#include "warden.h"

#include <cstdio>

// Defines the global settings with their start values, derives lock_params from them and prints
// the help text. The three constants feed both the initializer and usage(), so the numbers shown
// as defaults cannot drift from those in force at start.
static constexpr int default_wait = 0;
static constexpr int default_stalesecs = 4;
static constexpr int default_level = LOG_WARNING;

// With nfiles at 0 and files null there is no record to look at until both are set together. A pid
// of 0 means inspection only.
warden_settings settings = {
    .pid = 0,
    .wait = default_wait,
    .stalesecs = default_stalesecs,
    .daemonize = false,
    .nfiles = 0,
    .files = nullptr,
    .log = {default_level, "ttywarden", false, false, false, false},
    .argv0 = "ttywarden",
};

// This is a printf format: its placeholders take the program name, wait, stalesecs, debug level
// and two on/off words, in that order. A literal percent sign would have to be doubled.
static constexpr char help_text[] =
    "A utility for managing serial port lock files without race.\n"
    "\n"
    "USAGE\n"
    "\t%s [options] <action> <file> [<file>...]\n"
    "\n"
    "SYNOPSIS\n"
    "\n"
    "The purpose of this program is to be the sole, lightweight manager of TTY lock\n"
    "files. This mechanism will check for and remove stale locks and EVERY other\n"
    "process will leave them the fuck alone.\n"
    "\n"
    "The unfortunate exceptions to this are pppd and minicom. Neither use advisory\n"
    "locks (via flock(2)) when removing stale locks, and are thus racy.  However,\n"
    "minicom (currently) fails to resolve symlinks passed via -D <file> and so is\n"
    "completely fucking useless.\n"
    "\n"
    "NOTE: For a family-friendly version of this documentation, please run:\n"
    "\tttywarden --help=fuck-off-you-pansy\n"
    "\n"
    "ACTIONS\n"
    "\tlock\t\tAcquire a lock\n"
    "\tis-locked\tCheck for locked and not stale stale lock (and cleanup)\n"
    "\tunlock\t\tUnlock\n"
    "\tmonitor\t\tNot yet implemented\n"
    "\n"
    "OPTIONS\n"
    "\t-p, --pid\tid of (calling) process which will hold the lock\n"
    "\t-w, --wait=n\t(lock only) number of seconds to wait for a lock file\n"
    "\t\t\tto be removed.  If non-zero, will watch lockfile with\n"
    "\t\t\tinotify.\t\t\t\t(default %u)\n"
    "\t-s, --stalesecs=n\t\t\t\t\t(default %u)\n"
    "\t\t\tthe minimum number of seconds since lock file was\n"
    "\t\t\tmodified before it may be considered stale. See above\n"
    "\t\t\tfor information on why this is needed.\n"
    "\t-x, --debug-level=lvl\t\t\t\t\t(default %u)\n"
    "\t\t\tset debug level from 1-7\n"
    "\t-d, --daemonize\t(monitor only) daemonize \t\t(default %s)\n"
    "\t-l, --syslog\t(monitor only) log to syslog\t\t(default %s)\n"
    "\t-L, --no-syslog\t(monitor only) disable syslog\n"
    "\t-h, --help\tshow this help\n"
    "\n"
    "For a detailed behavioural description, see README.ttywarden\n";

// The directory is fixed here, while pid and stalesecs are read at the time of the call, so later
// changes to settings need a new lock_params.
lock_params lock_params_of(const warden_settings &s) { return {"/var/lock", s.pid, s.stalesecs}; }

// Shows the built-in defaults, not the current settings.
lock_result usage() {
    // The braces make a negative default a compile error. The two "off" words are literals and
    // must be edited by hand if those defaults change.
    fprintf(stderr, help_text, settings.argv0, unsigned{default_wait}, unsigned{default_stalesecs},
            unsigned{default_level}, "off", "off");
    return USAGE_ERROR;
}
