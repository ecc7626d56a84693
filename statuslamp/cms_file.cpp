// SPDX-License-Identifier: Apache-2.0
#include "cms_file.h"

#include "unique_fd.h"

#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

int read_cms_code(const char *path) {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return 0;
    char text[512];
    ssize_t count = read(fd.get(), text, sizeof text);
    if (count < 0)
        return 0;
    // The last byte of the buffer is kept for the terminator.
    if (count == static_cast<ssize_t>(sizeof text))
        count = sizeof text - 1;
    text[count] = '\0';

    std::string_view content(text, static_cast<size_t>(count));
    size_t line = content.find("\nCMS:");
    if (line == std::string_view::npos)
        return 0;
    size_t value = content.find_first_not_of(' ', line + 5);
    if (value == std::string_view::npos)
        return 0;
    size_t end = content.find('\n', value);
    if (end == std::string_view::npos)
        return 0;
    if (content.substr(value, end - value) == "unknown")
        return 0;
    // Like atoi: leading digits with an optional sign, 0 when there are none.
    return static_cast<int>(strtol(text + value, nullptr, 10));
}
