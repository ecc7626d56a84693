// SPDX-License-Identifier: Apache-2.0
// The pseudo-terminal of one simulated transceiver: the master that the
// simulator reads and writes, a slave descriptor it keeps open itself (so the
// master never reads EIO or polls POLLHUP while no driver has the tty open),
// and the symlink PATH -> /dev/pts/N where the driver finds it.
#pragma once

#include "unique_fd.h"

#include <string>

struct PtyPort {
    std::string path;
    unique_fd master;
    unique_fd slave;
};

// A new pseudo-terminal (raw) with the symlink put in place atomically.
// Returns 0 or an errno value (after a record naming the failing call).
int pty_plug(PtyPort &port);

// Removes the symlink and closes both ends: the driver's reads of the slave
// see EIO and hang-up, as with an unplugged adapter.
void pty_unplug(PtyPort &port);
