// SPDX-License-Identifier: Apache-2.0
// LED control through the Linux LED class in sysfs.
#pragma once

enum led_state_number : unsigned {
    LED_ON = 0,          // steadily on
    LED_OFF = 1,         // off
    LED_BLINK_FAST = 2,  // 100 ms off, 100 ms on
    LED_BLINK_SLOW = 3,  // 1000 ms off, 1000 ms on
};

// The LED under "/sys/class/leds/" that later writes go to. The text must
// outlive every write (it is the command-line argument).
void led_set_name(const char *name);

// Shows one of the four states. 0 when every write succeeded, 1 otherwise
// (also when no LED name was set: then nothing is attempted).
int write_led_state(unsigned state);

// Writes `value` (no newline) to one attribute file of the named LED.
// 0 on success, 1 on failure (reported with perror).
int write_led_attr(const char *attribute, const char *value);
