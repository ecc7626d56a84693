// SPDX-License-Identifier: Apache-2.0
// When the next MT pass is due: as soon as a file arrives in the inbox or a
// reader lock is removed or its time changed (a file another reader held may
// be free now). An
// idle bridge makes no pass at all. Time brings a pass only in two states:
// while the inbox or the lock directory is not watched (missing, say), every
// 1.5 seconds until the watch is back; and while another reader's lock holds
// a file back, once a minute, since a lock whose holder died is removed by
// nobody and only its age (the stale rule) frees the file.
#pragma once

#include "dirwatch.h"

#include <ctime>

class mt_schedule {
  public:
    mt_schedule();

    // The descriptor to wait on beside the sockets.
    int fd() const { return watch_.fd(); }
    // How long a wait may last until a timed pass is due; -1: none is.
    int timeout_ms();
    // True when a pass is due now; with `events` (the descriptor was
    // readable) the queued events are taken in first.
    bool due(bool events);
    // A pass ran, and other readers' locks held back `held` files.
    void passed(int held);

  private:
    // True when the queued events call for a pass.
    bool take_events(bool count_locks);
    // The interval of timed passes in the current state; -1: none.
    long interval_ms();

    dirwatch watch_;
    int inbox_;
    int locks_;
    timespec last_pass_{};
    bool pending_ = true;   // a file arrived during the last pass (or before the watches)
    int held_ = 0;          // files held back at the last pass
    bool lost_ = false;     // a watch was lost at the last look
};
