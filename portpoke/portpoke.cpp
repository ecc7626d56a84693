// SPDX-License-Identifier: Apache-2.0
// portpoke: sends one command to the virtual-serial-port control service and
// prints the service's reply, with non-printable bytes escaped.
//
// Exit status: 0 after a reply or a failed read, 1 after a fatal error
// (socket, connect, write, setsockopt), 255 after a usage error.
#include "ctrl_command.h"
#include "ctrl_link.h"
#include "escape_reply.h"
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

log_config portpoke_log = {
    .level = LOG_WARNING,
    .prog_name = "(unnamed)",
    .syslog = false,
    .dbg_timestamps = true,
    .dbg_src = false,
    .dbg_hex = false,
};

constexpr int usage_status = 255;
constexpr timeval reply_timeout = {4, 0};

// One read of the reply; whatever arrives later is not read.
constexpr size_t reply_size = 64;

// The reason (if any), the invocation, then the names four to a line.
[[noreturn]] void usage(const char *prog, const char *reason) {
    if (reason != nullptr)
        fprintf(stderr, "%s\n\n", reason);
    fprintf(stderr, "USAGE: %s [command]\n", prog);
    fputs("\nWhere command is one of:\n    ", stderr);
    for (int i = 0; ctrl_commands[i].code != 0; i++)
        fprintf(stderr, (i + 1) % 4 == 0 ? "%s\n    " : "%-16s", ctrl_commands[i].name);
    fputc('\n', stderr);
    exit(usage_status);
}

}  // namespace

int main(int argc, char **argv) {
    log_cfg = &portpoke_log;
    const char *prog = argc > 0 ? argv[0] : "portpoke";
    if (argc != 2)
        usage(prog, nullptr);
    const ctrl_command *cmd = find_ctrl_command(argv[1]);
    if (cmd == nullptr)
        usage(prog, "command not found");

    int fd = open_portpoke();
    send_ctrl_cmd(fd, cmd->code);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &reply_timeout, sizeof reply_timeout) < 0)
        DIE("setsockopt failed: %m");

    // A reply that fills the buffer is printed whole: its length is kept,
    // not marked by a terminator inside the buffer.
    unsigned char reply[reply_size];
    ssize_t n = read(fd, reply, sizeof reply);
    if (n < 0) {
        TRACE(LOG_ERR, "read failed");
    } else {
        char text[sizeof reply * escaped_per_byte + 1];
        escape_reply({reply, static_cast<size_t>(n)}, text);
        puts(text);
    }
    close(fd);
    return 0;
}
