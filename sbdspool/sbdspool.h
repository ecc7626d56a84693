// SBD spool directories: one message per file, named "%010lli.sbd", published
// atomically (written under "<name>.tmp", then renamed into place).
#pragma once

#include <cstddef>
#include <sys/types.h>

// Largest spool file name buffer the callers use.
inline constexpr size_t sbdspool_name_size = 512;
// Reader locks older than this many seconds are stale.
inline constexpr long sbdspool_lock_stale_secs = 600;

// Writes `len` bytes as dir/name through dir/name.tmp. The records name
// `func`. Never replaces an existing dir/name. Returns 0 when the message is
// in place, EEXIST when the name or its temporary name is taken, or another
// errno value; the temporary file is gone on every failure after its creation.
int sbdspool_writefile(const char *dir, const char *name, const void *data, size_t len,
                       const char *func = "sbdspool_writefile");

// The name after the highest numbered entry of `dir` ("%010lli.sbd"); false
// when the directory cannot be listed.
bool sbdspool_nextfilename(const char *dir, char *name, size_t size);

// The alphabetically first numbered entry of `dir` (the oldest message);
// false when there is none or the directory cannot be listed.
bool sbdspool_lastfile(const char *dir, char *name, size_t size);

// True when `name` begins with a decimal number that strtoll takes without
// overflow; the number is stored in `value`. 64 bits on every CPU, so that a
// spool numbers alike on the box and on a development host.
bool sbdspool_numbered(const char *name, long long *value);

// Reads at most `capacity` bytes of `path`. Returns the count (0 for an empty
// file) or -1 after logging an open or read failure.
ssize_t sbdspool_readfile(const char *path, void *buf, size_t capacity);

// Takes the reader lock `lockpath` (content "%d\n" of our PID, mode 0644).
// Returns 0 when taken, EEXIST when held (a stale lock is removed and still
// reported as held), EAGAIN when the holder just removed it, or another
// errno value.
int lock_file(const char *lockpath);
