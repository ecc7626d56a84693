// SPDX-License-Identifier: Apache-2.0
// The port's UUCP lock (the shared tty lock library).
#include "port_lock.h"

bool port_lock(const char *) { return true; }
void port_unlock(const char *) {}
