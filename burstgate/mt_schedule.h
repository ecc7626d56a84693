// When the next MT pass is due: as soon as a file arrives in the inbox or a
// reader lock is removed (a file another reader held may be free now), and at
// the latest 1.5 seconds after the last pass, which also covers a watch that
// overflowed or could not be set up.
#pragma once

#include "dirwatch.h"

#include <ctime>

class mt_schedule {
  public:
    mt_schedule();

    // The descriptor to wait on beside the sockets.
    int fd() const { return watch_.fd(); }
    // How long a wait may last until the interval pass is due.
    int timeout_ms() const;
    // True when a pass is due now; with `events` (the descriptor was
    // readable) the queued events are taken in first.
    bool due(bool events);
    // A pass ran: the interval starts again.
    void passed();

  private:
    // True when the queued events call for a pass.
    bool take_events(bool count_locks);

    dirwatch watch_;
    int inbox_;
    int locks_;
    timespec last_pass_{};
    bool pending_ = false;  // a file arrived during the last pass
};
