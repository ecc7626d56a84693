// SPDX-License-Identifier: Apache-2.0
// Print buffer and trace log shared by the box's programs.
//
// A pbuf appends formatted text into a caller-owned area without ever
// overflowing it. A trace record is one line on standard error (and, when
// configured, one system-log message): optional time stamp, calling function,
// optional source position, message. Nothing here allocates; every buffer
// lives on the caller's stack.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <syslog.h>

// Format checking of trace calls. GCC's pedantic mode rejects the "%m"
// conversion that trace formats rely on, so only clang checks them.
#if defined(__clang__)
#define LOG_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define LOG_PRINTF(fmt_index, first_arg)
#endif

// Bounded print buffer over a caller-owned character area.
struct pbuf {
    char *buf;    // start of the area
    size_t size;  // capacity, terminator included
    char *pos;    // where the next append writes
    int err;      // result of the last pbuf_vprintf: 0, an errno value or EOVERFLOW
};

// A fresh pbuf over `area`; the area is not cleared.
inline pbuf pbuf_over(char *area, size_t size) { return pbuf{area, size, area, 0}; }
template <size_t N> inline pbuf pbuf_over(char (&area)[N]) { return pbuf_over(area, N); }

struct log_config {
    int level;              // highest syslog priority still emitted
    const char *prog_name;  // identity given to the system log
    bool syslog;            // also send emitted records to the system log
    bool dbg_timestamps;    // prefix records with "%06lu.%06lu: "
    bool dbg_src;           // prefix records with "(%s:%u) "
    bool dbg_hex;           // hex-dump switch for the programs; not read here
};

// The active configuration; never null. Set before any thread starts.
extern log_config *log_cfg;

// Clock read for time stamps; tests replace it to get fixed prefixes.
extern int (*log_clock_gettime)(clockid_t, timespec *);

int pbuf_vprintf(pbuf *pb, const char *fmt, va_list ap) LOG_PRINTF(2, 0);
int pbuf_printf(pbuf *pb, const char *fmt, ...) LOG_PRINTF(2, 3);

void tracev(const char *file, unsigned line, const char *func, int level, const char *fmt, va_list ap)
    LOG_PRINTF(5, 0);
void trace(const char *file, unsigned line, const char *func, int level, const char *fmt, ...)
    LOG_PRINTF(5, 6);
[[noreturn]] void die(const char *file, unsigned line, const char *func, const char *fmt, ...)
    LOG_PRINTF(4, 5);
[[noreturn]] void syserror(const char *msg);

void log_init();

// Appends a 32-bytes-per-line dump (hex columns, then the text between bars).
void hexdump(pbuf *pb, const void *data, size_t len);
// Emits one level-8 record: hex groups and text, or text with <XX> escapes.
void hexdump_trace(const void *data, size_t len, const char *label, bool hex_mode);

// Call-site forms: pass this file, line and function to every record.
#define TRACE(level, ...) trace(__FILE_NAME__, __LINE__, __func__, (level), __VA_ARGS__)
#define DIE(...) die(__FILE_NAME__, __LINE__, __func__, __VA_ARGS__)

// Appends one character; running out of room ends the program.
inline void pbuf_put(pbuf *pb, char c) {
    if (static_cast<size_t>(pb->pos - pb->buf) < pb->size - 1) {
        *pb->pos++ = c;
        *pb->pos = '\0';
        return;
    }
    DIE("overflow %p %p %zu: %m", static_cast<void *>(pb->pos), static_cast<void *>(pb->buf), pb->size);
}
