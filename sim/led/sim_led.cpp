// SPDX-License-Identifier: Apache-2.0
// sim-led: a fake LED of the sysfs LED class. Creates the directory
// <dir>/<name> with empty "trigger", "brightness" and "pattern" files and
// prints the LED's state ("on", "off", "fast blink", "slow blink") each time
// writes to those files change it. With -1 it prints the state once.
#include "led_state.h"
#include "sim_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr const char *usage_text = "Usage: %s [-d dir] [-1] name\n"
                                   "  -d  directory of the LEDs (default /sys/class/leds)\n"
                                   "  -1  print the current state once and exit\n";
constexpr const char *attributes[] = {"trigger", "brightness", "pattern"};
// Writers change two files per state; wait this long for the second.
constexpr int settle_ms = 20;

std::string read_attribute(const std::string &dir, const char *name) {
    std::string text;
    read_whole_file(dir + "/" + name, text);
    return text;
}

std::string current_state(const std::string &dir) {
    return led_state(read_attribute(dir, "trigger"), read_attribute(dir, "brightness"),
                     read_attribute(dir, "pattern"));
}

bool create_led(const std::string &dir) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "sim-led: mkdir %s: %s\n", dir.c_str(), strerror(errno));
        return false;
    }
    for (const char *name : attributes) {
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "sim-led: create %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        close(fd);
    }
    return true;
}

// Reads every pending inotify event; true if there was at least one.
bool drain(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    alignas(inotify_event) char events[4096];
    return read(fd, events, sizeof events) > 0;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string base = "/sys/class/leds";
    bool once = false;
    int opt;
    while ((opt = getopt(argc, argv, "d:1")) != -1) {
        switch (opt) {
        case 'd': base = optarg; break;
        case '1': once = true; break;
        default: fprintf(stderr, usage_text, argv[0]); return exit_usage;
        }
    }
    if (optind != argc - 1 || strchr(argv[optind], '/') || argv[optind][0] == '\0' || argv[optind][0] == '.') {
        fprintf(stderr, usage_text, argv[0]);
        return exit_usage;
    }
    const char *name = argv[optind];
    std::string dir = base + "/" + name;
    if (once) {
        printf("%s\n", current_state(dir).c_str());
        return exit_ok;
    }
    if (!create_led(dir))
        return exit_failed;
    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE | IN_MODIFY) < 0) {
        fprintf(stderr, "sim-led: inotify on %s: %s\n", dir.c_str(), strerror(errno));
        return exit_failed;
    }
    std::string shown = current_state(dir);
    printf("LED %s: %s\n", name, shown.c_str());
    for (;;) {
        if (!drain(watch, -1))
            continue;
        while (drain(watch, settle_ms)) {
        }
        std::string state = current_state(dir);
        if (state != shown) {
            shown = state;
            printf("LED %s: %s\n", name, shown.c_str());
        }
    }
}
