// SPDX-License-Identifier: Apache-2.0
// Captures what a piece of code writes to standard error (for unit tests).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace testkit {

inline std::string stderr_of(const std::function<void()> &body) {
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    FILE *capture = tmpfile();
    dup2(fileno(capture), STDERR_FILENO);
    body();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    rewind(capture);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, capture)) > 0)
        text.append(chunk, n);
    fclose(capture);
    return text;
}

}  // namespace testkit
