// SPDX-License-Identifier: Apache-2.0
// LED driver: each state is a trigger value followed by a brightness or a
// pattern for the kernel's "pattern" trigger.
#include "led.h"

#include "unique_fd.h"

#include <cstdio>
#include <iterator>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct led_look {
    const char *trigger;
    const char *attribute;  // written after the trigger
    const char *value;
};

// Indexed by led_state_number.
constexpr led_look led_looks[] = {
    {"none", "brightness", "1"},
    {"none", "brightness", "0"},
    {"pattern", "pattern", "0 100 1 100"},
    {"pattern", "pattern", "0 1000 1 1000"},
};

const char *led_name = nullptr;

}  // namespace

void led_set_name(const char *name) { led_name = name; }

int write_led_state(unsigned state) {
    if (state >= std::size(led_looks)) {
        fprintf(stderr, "BUG: bad value passed to write_led_state: %d\n", static_cast<int>(state));
        return 1;
    }
    const led_look &look = led_looks[state];
    if (write_led_attr("trigger", look.trigger) != 0)
        return 1;
    return write_led_attr(look.attribute, look.value);
}

int write_led_attr(const char *attribute, const char *value) {
    // Without a name there is no LED to drive: skip before any path is built.
    if (led_name == nullptr)
        return 1;
    char path[4096];
    snprintf(path, sizeof path, "/sys/class/leds/%s/%s", led_name, attribute);
    unique_fd fd(open(path, O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        perror("open");
        return 1;
    }
    size_t length = strlen(value);
    if (write(fd.get(), value, length) < 0) {
        perror("write");
        return 1;
    }
    return 0;
}
