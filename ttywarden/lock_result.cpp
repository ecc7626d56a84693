// SPDX-License-Identifier: Apache-2.0
// The result line: the result type's name and what the run found.
#include "warden.h"

#include <cstring>
#include <limits.h>

// Formats a result code as one comma-separated line and prints it to stdout. The PIDs come from
// the global detail, the paths from the first record in settings, and the errno from the low bits
// of the code. Parts that are zero or null are left out.
lock_detail detail;

// Indexed by result_type, so the order must follow the lock_result enum: STALE_BUT_RECENT is 10u
// << 28 and sits at index 10.
static constexpr const char *result_names[] = {
    "SUCCESS",         "ALREADY_LOCKED", "BAD_PID",     "PID_NOT_PARENT",
    "FILE_NOT_FOUND",  "ALREADY_FLOCKED", "NOT_OWNER",  "USAGE_ERROR",
    "NOT_REGULAR_FILE", "RESULT_STALE",  "STALE_BUT_RECENT", "ERROR",
};
static constexpr unsigned result_name_count = sizeof result_names / sizeof result_names[0];

int format_result(char *buf, size_t size, lock_result code) {
    pbuf pb = pbuf_over(buf, size);
    buf[0] = '\0';
    unsigned type = result_type(code);
    // Four bits allow types up to 15 but the table ends at 11.
    pbuf_printf(&pb, "%s", type < result_name_count ? result_names[type] : "(invalid result code)");
    if (detail.owner != 0)
        pbuf_printf(&pb, ",owner=%d", detail.owner);
    if (detail.stale_pid != 0)
        pbuf_printf(&pb, ",stale_pid=%d", detail.stale_pid);
    const lockfile *first = settings.nfiles > 0 ? &settings.files[0] : nullptr;
    if (first && first->tty)
        pbuf_printf(&pb, ",dev=%s", first->tty);
    if (first && first->name)
        pbuf_printf(&pb, ",lockfile=%s", first->name);
    if (int err = result_errno(code))
        pbuf_printf(&pb, ",errno=%d,err=%s", err, strerror(err));
    pbuf_printf(&pb, "\n");
    return static_cast<int>(pb.pos - buf);
}

unsigned print_result(lock_result code) {
    char line[2 * PATH_MAX + 256];  // room for both paths and the rest
    format_result(line, sizeof line, code);
    fputs(line, stdout);
    return result_type(code);
}
