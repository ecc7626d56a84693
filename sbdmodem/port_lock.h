// SPDX-License-Identifier: Apache-2.0
// The UUCP lock of the transceiver's port, taken in --lock-dir before the
// port is opened and released when it is closed.
#pragma once

// Takes the lock without waiting; false (with a record naming a live owner)
// when another process holds it. A stale lock is removed first.
bool port_lock(const char *device);
void port_unlock();
