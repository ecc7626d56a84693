// SPDX-License-Identifier: Apache-2.0
// Storing pushed MO messages in their box's folder, once each.
#pragma once

#include "sbdpush.h"

#include <ctime>

enum class store_result {
    stored,         // in place and durable: the push may be confirmed
    duplicate,      // stored by an earlier push of the same message
    mailbox_check,  // a session without a message: nothing to store
    failed,         // not stored (recorded): the gateway must push again
};

// Stores `mo` as the next spool file of DIR/<IMEI>/mo, flushed, with its
// line in DIR/<IMEI>/mo.jsonl. The IMEI must have been checked.
store_result mo_store(const sbdpush_mo &mo, time_t received);

// Makes `dir` (mode 0755) if missing, flushing its parent `parent` so that a
// power cut keeps it. False after a record when it cannot be made.
bool make_box_dir(const char *parent, const char *dir);
// Flushes a directory's entries to the disk.
void sync_dir(const char *dir);
