// SPDX-License-Identifier: Apache-2.0
// ttylines: shows, sets, clears and waits for the modem-control lines of one
// tty, reads and sets its line discipline, or acts as the interactive master
// of a pseudo-terminal. One command per run.
//
// Exit status: the command's result (0), 1 after a usage error or a failed
// request, 255 when the device cannot be opened.
#include "line_table.h"
#include "ttylines.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr const char *default_device = "/dev/vorrida_data";

// Letters past -D and -h are accepted by the parser only to be refused.
constexpr const char *options = "D:hp:x:sd:d:rS";

constexpr const char *usage_text =
    "USAGE: %s [options] <cmd> [cmd_opts]\n"
    "Options:\n"
    "    -D device\n"
    "Commands:\n"
    "    MIGET, MISET, MBIC, MBIS, MIWAIT, GETD, SETD, SELECT, MASTER\n";

enum class arg_kind { none, line_list, number };

struct command_spec {
    const char *name;
    int (*handler)(int fd, const cmd_arg *arg);
    arg_kind needs;
};

constexpr command_spec command_specs[] = {
    {"MIGET", cmd_miget, arg_kind::none},         {"MISET", cmd_miset, arg_kind::line_list},
    {"MBIC", cmd_mbic, arg_kind::line_list},      {"MBIS", cmd_mbis, arg_kind::line_list},
    {"MIWAIT", cmd_miwait, arg_kind::line_list},  {"GETD", cmd_getd, arg_kind::none},
    {"SETD", cmd_setd, arg_kind::number},         {"SELECT", cmd_nothing, arg_kind::none},
    {"MASTER", cmd_master, arg_kind::none},       {"SLAVE", cmd_nothing, arg_kind::none},
};

const char *prog_name = "ttylines";

[[noreturn]] void usage(int status) {
    fprintf(stderr, usage_text, prog_name);
    exit(status);
}

// The reason, a newline, then the usage text; status 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void usage_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    usage(1);
}

// The command-line word that held the option getopt just returned. The
// parser moves optind past a word only once its last letter or its argument
// is used; until then optind names the word it is reading.
const char *option_word(char **argv, int optind_before, int letter) {
    if (optind == optind_before)
        return argv[optind];
    if (optarg != nullptr)
        return optarg == argv[optind - 1] ? argv[optind - 2] : argv[optind - 1];
    const char *previous = argv[optind - 1];
    size_t length = strlen(previous);
    if (previous[0] == '-' && length > 1 && previous[length - 1] == letter)
        return previous;
    return argv[optind];
}

// Returns the device named by -D, or the default.
const char *parse_options(int argc, char **argv) {
    const char *device = default_device;
    for (;;) {
        int before = optind;
        optarg = nullptr;
        int opt = getopt(argc, argv, options);
        if (opt == -1)
            return device;
        if (opt == 'D')
            device = optarg;
        else if (opt == 'h')
            usage(1);
        else
            usage_error("unrecognized '%s'", option_word(argv, before, opt == '?' ? optopt : opt));
    }
}

const command_spec *find_command(const char *word) {
    for (const command_spec &cmd : command_specs)
        if (strcasecmp(cmd.name, word) == 0)
            return &cmd;
    return nullptr;
}

// Each word is a line name, optionally prefixed by "+" or "-". Only lines
// without a modem bit may carry a prefix.
void parse_line_list(char **words, int count, cmd_arg *arg) {
    for (int i = 0; i < count; i++) {
        const char *word = words[i];
        const char *name = word;
        uint32_t *mask = &arg->word[0];
        if (word[0] == '+' || word[0] == '-') {
            mask = &arg->word[word[0] == '+' ? 1 : 2];
            name = word + 1;
        }
        const line_spec *line = find_line(name);
        if (line == nullptr)
            usage_error("unrecognized line specifier: '%s'\n", word);
        *mask |= line->mask;
    }
    if (arg->word[1] != 0 || arg->word[2] != 0)
        usage_error("I think don't use +LINE -LINE???");
}

cmd_arg parse_command_argument(const command_spec *cmd, char **words, int count) {
    cmd_arg arg{};
    if (cmd->needs == arg_kind::none)
        return arg;
    if (count == 0)
        usage_error("action %s needs arguments", cmd->name);
    if (cmd->needs == arg_kind::line_list)
        parse_line_list(words, count, &arg);
    else
        arg.word[0] = static_cast<uint32_t>(atoi(words[0]));
    return arg;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 0)
        prog_name = argv[0];
    // The master mode is interactive: show each line as soon as it is whole.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    const char *device = parse_options(argc, argv);
    if (optind >= argc)
        usage_error("no action specified");
    const command_spec *cmd = find_command(argv[optind]);
    if (cmd == nullptr)
        usage_error("action not recognized '%s'\n", argv[optind]);
    cmd_arg arg = parse_command_argument(cmd, argv + optind + 1, argc - optind - 1);

    printf("VSP: openpty: %s\n", device);
    int fd = open(device, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        perror("open tty");
        return -1;
    }
    int result = cmd->handler(fd, &arg);
    close(fd);
    return result;
}
