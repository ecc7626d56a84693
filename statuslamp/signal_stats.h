// SPDX-License-Identifier: Apache-2.0
// Signal-level statistics: how many reports of each level arrived since the
// start or since the last SIGUSR1.
#pragma once

// Slots 0 to 5 count levels 0 to 5; this slot counts level 255.
inline constexpr int signal_stats_slot_255 = 6;

// Sets up the counter semaphore and the SIGUSR1 handler that resets the
// counters. False (errno set) when the handler could not be installed.
bool signal_stats_init();

// Counts one report in `slot` and re-formats the statistics text.
void signal_stats_count(int slot);

// Sets every counter to zero; what SIGUSR1 does. The text is not re-formatted.
void signal_stats_reset();

// "[255:%d,0:%d,1:%d,2:%d,3:%d,4:%d,5:%d]" as of the last counted report.
const char *signal_stats_text();
