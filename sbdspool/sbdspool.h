// SPDX-License-Identifier: Apache-2.0
// SBD spool directories: one message per file, named "%010lli.sbd", published
// atomically (written under "<name>.tmp", then renamed into place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/types.h>

// Largest spool file name buffer the callers use.
inline constexpr size_t sbdspool_name_size = 512;
// Reader locks older than this many seconds are stale.
inline constexpr long sbdspool_lock_stale_secs = 600;

// Whether a written file must survive a power cut once it is published.
enum class sbdspool_durability {
    cached,  // left to the page cache (lost traffic that recovers by itself)
    synced,  // the file is flushed before the rename, the directory after it
};

// Writes all `len` bytes as dir/name through dir/name.tmp. The records name
// `func`. Never replaces an existing dir/name. Returns 0 when the message is
// in place, EEXIST when the name or its temporary name is taken, or another
// errno value (ENOSPC on a full spool); the temporary file is gone on every
// failure after its creation, so nothing cut short is ever published.
int sbdspool_writefile(const char *dir, const char *name, const void *data, size_t len,
                       const char *func = "sbdspool_writefile",
                       sbdspool_durability durability = sbdspool_durability::cached);

// Deletes dir/name; with `synced`, the directory is flushed after it, so
// that a power cut cannot bring the file back. Returns 0 or an errno value
// (after a record naming `func`; ENOENT without one).
int sbdspool_removefile(const char *dir, const char *name, const char *func,
                        sbdspool_durability durability = sbdspool_durability::cached);

// The name after the highest numbered entry of `dir` ("%010lli.sbd"),
// temporary names included; false when the directory cannot be listed.
bool sbdspool_nextfilename(const char *dir, char *name, size_t size);

// The alphabetically first numbered entry of `dir` (the oldest message);
// false when there is none or the directory cannot be listed.
bool sbdspool_lastfile(const char *dir, char *name, size_t size);

// True when `name` begins with a decimal number that strtoll takes without
// overflow; the number is stored in `value`. 64 bits on every CPU, so that a
// spool numbers alike on the box and on a development host. A temporary name
// is a file still being written: its number counts for the writers' next
// name, never for a reader.
bool sbdspool_name_number(const char *name, long long *value);
// sbdspool_name_number for a name a reader may take: no temporary name.
bool sbdspool_numbered(const char *name, long long *value);

// True for a temporary name ("<name>.tmp"), which its writer renames away.
bool sbdspool_temporary(const char *name);

// Removes the temporary files of `dir` older than an hour, which a write cut
// short by a crash or a power cut left behind; called by a writer at start.
// Returns how many it removed, or -1 (no record) when the directory cannot
// be listed.
int sbdspool_remove_old_temporaries(const char *dir);

// Reads at most `capacity` bytes of `path`. Returns the count (0 for an empty
// file) or -1 after logging an open or read failure.
ssize_t sbdspool_readfile(const char *path, void *buf, size_t capacity);

// Takes the reader lock `lockpath` (content "%d\n" of our PID, mode 0644).
// Returns 0 when taken, EEXIST when held (a stale lock is removed and still
// reported as held), EAGAIN when the holder just removed it, or another
// errno value.
int lock_file(const char *lockpath);

// ---- naming without listing ----------------------------------------------
// A writer or reader that watches its spool directory (dirwatch) keeps what
// the listing rules would find, and lists again only when the watch cannot
// vouch for it: at start, after an overflow or a lost watch, or when the
// highest numbered entry goes away.

struct dirwatch_event;

// The highest number of a directory this process writes into.
struct sbdspool_next_cache {
    bool known = false;
    long long max = 0;
    char written[sbdspool_name_size] = "";  // this writer's last name
};

// sbdspool_nextfilename from the cache; lists (with its records) when the
// cache is not known. False when the directory cannot be listed.
bool sbdspool_nextname(const char *dir, sbdspool_next_cache &cache, char *name, size_t size);
// Tells the cache how the write of `name` ended (0 or an errno value).
void sbdspool_next_wrote(sbdspool_next_cache &cache, const char *name, int err);
// Applies one event of the directory's watch.
void sbdspool_next_event(sbdspool_next_cache &cache, const dirwatch_event &event);

// Events a spool directory is watched for: names coming and going, and
// files closed after writing.
inline constexpr uint32_t sbdspool_watch_mask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CLOSE_WRITE;

// The numbered names of a directory this process takes files from. A name
// that events bring is taken in once its file is complete: renamed into the
// directory, or closed after writing unless it is a temporary ".tmp" name
// (which is renamed away next). A file still being written is thus never
// taken, however soon after its creation the reader wakes; a listing takes
// every numbered name it sees but the temporary ones.
struct sbdspool_oldest_cache {
    bool known = false;
    std::set<std::string> names;
};

// sbdspool_lastfile from the cache; lists (with its records) when the cache
// is not known. False when there is none or the directory cannot be listed.
bool sbdspool_oldestname(const char *dir, sbdspool_oldest_cache &cache, char *name, size_t size);
// Applies one event of the directory's watch.
void sbdspool_oldest_event(sbdspool_oldest_cache &cache, const dirwatch_event &event);
