// SPDX-License-Identifier: Apache-2.0
// Emits trace records as a program of the box would, for the system-log test.
// Usage: log_probe LEVEL [RECORD-LEVEL MESSAGE]...
#include "log.h"

#include <cstdlib>

int main(int argc, char **argv) {
    static log_config config = {atoi(argv[1]), "logprobe", true, false, false, false};
    log_cfg = &config;
    log_init();
    for (int i = 2; i + 1 < argc; i += 2)
        TRACE(atoi(argv[i]), "%s", argv[i + 1]);
    return 0;
}
