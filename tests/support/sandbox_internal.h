// SPDX-License-Identifier: Apache-2.0
// Pieces of the test kit that talk to each other but not to tests.
#pragma once

#include <string>
#include <sys/types.h>

namespace testkit {

// Binds /dev/log and drains it on a thread of its own; "" or what failed.
std::string start_syslog_capture();
// True while a live Process object owns (and will reap) this child.
bool owned_by_process(pid_t pid);

}  // namespace testkit
