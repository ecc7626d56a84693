// SPDX-License-Identifier: Apache-2.0
// Commands of ttylines: each runs one request (or the master mode) on the
// open tty and returns the exit status; a failed request ends the run with 1.
#pragma once

#include <cstdint>

// Word 0: the OR of the named line masks, or the number. Words 1 and 2 hold
// the masks of "+" and "-" names while the arguments are read.
struct cmd_arg {
    uint32_t word[3];
};

int cmd_miget(int fd, const cmd_arg *arg);
int cmd_miset(int fd, const cmd_arg *arg);
int cmd_mbic(int fd, const cmd_arg *arg);
int cmd_mbis(int fd, const cmd_arg *arg);
int cmd_miwait(int fd, const cmd_arg *arg);
int cmd_getd(int fd, const cmd_arg *arg);
int cmd_setd(int fd, const cmd_arg *arg);
int cmd_nothing(int fd, const cmd_arg *arg);
int cmd_master(int fd, const cmd_arg *arg);

// Shared by the commands and the master mode.
void show_lines(int fd);
void change_lines(int fd, unsigned long request, const char *request_name, uint32_t mask);
