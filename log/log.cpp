// SPDX-License-Identifier: Apache-2.0
// Print buffer, trace records and hex dumps.
#undef NDEBUG  // the pbuf invariant checks stay on in every build
#include "log.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static log_config default_config = {
    LOG_WARNING, "(unnamed)", false, true, false, false,
};

log_config *log_cfg = &default_config;
int (*log_clock_gettime)(clockid_t, timespec *) = clock_gettime;

static constexpr size_t record_capacity = 1024;

// True when standard error is the journal (the service manager names the
// stream in JOURNAL_STREAM as "device:inode"): each record then goes there
// once, with its priority as a "<N>" prefix, and not to the system log too,
// which is the journal as well.
static bool stderr_is_journal() {
    static const bool journal = [] {
        const char *stream = getenv("JOURNAL_STREAM");
        unsigned long long dev = 0, ino = 0;
        struct stat st;
        if (!stream || sscanf(stream, "%llu:%llu", &dev, &ino) != 2 || fstat(STDERR_FILENO, &st) != 0)
            return false;
        return st.st_dev == dev && st.st_ino == ino;
    }();
    return journal;
}
static constexpr int hexdump_level = 8;

// The parameter carries the type's name so that the assertion texts read
// "pbuf->pos >= pbuf->buf" and "room >= 0".
int pbuf_vprintf(struct pbuf *pbuf, const char *fmt, va_list ap) {
    int saved_errno = errno;
    assert(pbuf->pos >= pbuf->buf);
    ptrdiff_t room = pbuf->buf + pbuf->size - pbuf->pos;
    assert(room >= 0);

    int n = vsnprintf(pbuf->pos, static_cast<size_t>(room), fmt, ap);
    if (n < 0) {
        pbuf->err = errno;
        if (pbuf->err != 0)
            perror("pbuf_vprintf: vsnprintf");
    } else if (n >= room) {
        pbuf->err = EOVERFLOW;
        errno = EOVERFLOW;
        perror("pbuf_vprintf: vsnprintf");
    } else {
        pbuf->err = 0;
        pbuf->pos += n;
    }
    errno = saved_errno;
    return pbuf->err;
}

int pbuf_printf(pbuf *pb, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int err = pbuf_vprintf(pb, fmt, ap);
    va_end(ap);
    return err;
}

static void emit_record(const char *file, unsigned line, const char *func, int level, bool stamped,
                        const char *fmt, va_list ap) LOG_PRINTF(6, 0);

[[noreturn]] static void die_unstamped(const char *file, unsigned line, const char *func,
                                       const char *fmt, ...) LOG_PRINTF(4, 5);

// A clock failure ends the program; its record carries no time stamp.
static void die_unstamped(const char *file, unsigned line, const char *func, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (log_cfg->level >= LOG_ERR)
        emit_record(file, line, func, LOG_ERR, false, fmt, ap);
    va_end(ap);
    exit(1);
}

// Builds the record in one stack area and writes it with one system call, so
// that records of different threads interleave only as whole lines.
static void emit_record(const char *file, unsigned line, const char *func, int level, bool stamped,
                        const char *fmt, va_list ap) {
    int saved_errno = errno;
    char area[record_capacity];
    area[0] = '\0';
    pbuf pb = pbuf_over(area);

    errno = 0;
    if (stamped) {
        timespec now;
        if (log_clock_gettime(CLOCK_REALTIME, &now) != 0)
            die_unstamped(file, line, func, "clock_gettime: %m");
        pbuf_printf(&pb, "%06lu.%06lu: ", static_cast<unsigned long>(now.tv_sec % 1000000),
                    static_cast<unsigned long>(now.tv_nsec) / 1000);
    }
    if (func)
        pbuf_printf(&pb, "%s: ", func);
    if (log_cfg->dbg_src && file)
        pbuf_printf(&pb, "(%s:%u) ", file, line);

    errno = saved_errno;  // "%m" describes the caller's error
    pbuf_vprintf(&pb, fmt, ap);

    int priority = std::min(level, LOG_DEBUG);
    char newline = '\n';
    if (stderr_is_journal()) {
        // A line end at the message's end would make an empty second entry.
        size_t len = strlen(area);
        while (len > 0 && area[len - 1] == '\n')
            len--;
        char prefix[8];
        int prefix_len = snprintf(prefix, sizeof prefix, "<%d>", priority);
        iovec parts[3] = {{prefix, static_cast<size_t>(prefix_len)}, {area, len}, {&newline, 1}};
        ssize_t written = writev(STDERR_FILENO, parts, 3);
        (void)written;  // the journal is the only place it could go
        errno = saved_errno;
        return;
    }
    iovec parts[2] = {{area, strlen(area)}, {&newline, 1}};
    // A record that cannot reach stderr has nowhere else to go; syslog below still gets it.
    ssize_t written = writev(STDERR_FILENO, parts, 2);
    (void)written;

    if (log_cfg->syslog)
        syslog(priority, "%s", area);
    errno = saved_errno;
}

void tracev(const char *file, unsigned line, const char *func, int level, const char *fmt, va_list ap) {
    if (log_cfg->level < level)
        return;
    emit_record(file, line, func, level, log_cfg->dbg_timestamps, fmt, ap);
}

void trace(const char *file, unsigned line, const char *func, int level, const char *fmt, ...) {
    if (log_cfg->level < level)
        return;
    va_list ap;
    va_start(ap, fmt);
    tracev(file, line, func, level, fmt, ap);
    va_end(ap);
}

void die(const char *file, unsigned line, const char *func, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tracev(file, line, func, LOG_ERR, fmt, ap);
    va_end(ap);
    exit(1);
}

void syserror(const char *msg) {
    trace(__FILE_NAME__, __LINE__, "syserror", LOG_ERR, "%s : %m", msg);
    exit(1);
}

void log_init() {
    if (log_cfg->syslog && log_cfg->prog_name)
        openlog(log_cfg->prog_name, LOG_PID, LOG_USER);
}

static bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

void hexdump(pbuf *pb, const void *data, size_t len) {
    static constexpr int text_bar = 72, end_bar = 105, text_start = 73, last_hex = 71;
    const auto *bytes = static_cast<const unsigned char *>(data);
    char line[128] = {};
    line[text_bar] = '|';
    line[end_bar] = '|';

    for (size_t i = 0; i < len; i++) {
        int j = static_cast<int>(i % 32);
        int col = 2 * j + j / 4;
        static constexpr char digits[] = "0123456789abcdef";
        line[col] = digits[bytes[i] >> 4];
        line[col + 1] = digits[bytes[i] & 0xf];
        line[col + 2] = ' ';
        line[text_start + j] = printable(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
        if (j == 31) {
            pbuf_printf(pb, "%s\n", line);
        } else if (i == len - 1) {
            std::fill(line + col + 3, line + last_hex + 1, ' ');
            std::fill(line + text_start + j + 1, line + end_bar, ' ');
            pbuf_printf(pb, "%s\n", line);
        }
    }
}

void hexdump_trace(const void *data, size_t len, const char *label, bool hex_mode) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    char line_area[4096];
    char text_area[1024];
    line_area[0] = '\0';
    text_area[0] = '\0';
    pbuf line = pbuf_over(line_area);
    pbuf text = pbuf_over(text_area);

    pbuf_printf(&line, "%s: (%d) ", label, static_cast<int>(len));
    for (size_t k = 0; k < len; k++) {
        unsigned char c = bytes[k];
        if (hex_mode) {
            pbuf_printf(&line, (k + 1) % 4 == 0 ? "%02hhx " : "%02hhx", c);
            pbuf_put(&text, printable(c) ? static_cast<char>(c) : '.');
        } else if (printable(c)) {
            pbuf_put(&line, static_cast<char>(c));
        } else {
            pbuf_printf(&line, "<%02hhX>", c);
        }
    }
    if (hex_mode)
        pbuf_printf(&line, "  '%s'", text_area);
    trace(__FILE_NAME__, __LINE__, nullptr, hexdump_level, "%s", line_area);
}
