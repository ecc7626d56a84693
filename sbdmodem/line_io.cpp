// SPDX-License-Identifier: Apache-2.0
// Commands and replies on the transceiver's line: one command per line, each
// reply awaited with its own time-out; unsolicited lines taken wherever they
// come.
#include "sbdmodem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr char line_name[] = "line";

bool line_error(int err) { return err == EIO || err == ENODEV || err == ENXIO || err == EBADF; }

}  // namespace

// Reads all pending signals, so the descriptor must be non-blocking or the last read would hang.
// The flag is not cleared here: once a signal was seen, later calls return true as well.
bool stop_requested(modem &m) {
    signalfd_siginfo info;
    while (read(m.signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        TRACE_AS(line_name, LOG_NOTICE, "signal %u: stopping", info.ssi_signo);
        m.stop = true;
    }
    return m.stop;
}

namespace {

enum class read_result : uint8_t { data, nothing, failed };

// Makes a single read. The count is meant for use only with data; nothing means that the line is
// empty for now, and after failed the tty is already closed, so callers just pass the failure on.
read_result read_line(modem &m, uint8_t *buf, size_t size, ssize_t &count) {
    count = read(m.tty.get(), buf, size);
    if (count > 0) {
        if (log_cfg->level >= 8)
            hexdump_trace(buf, static_cast<size_t>(count), "rx", false);
        return read_result::data;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return read_result::nothing;
    if (count == 0 || line_error(errno))
        tty_close(m, count == 0 ? "end of file" : strerror(errno));
    else
        tty_close(m, strerror(errno));
    return read_result::failed;
}

// One record of a command's reply; true when the reply is complete.
bool take_reply_record(modem &m, const at_record &rec, reply &r, unsigned wants) {
    int digit = at_status_digit(rec.text);
    // Only the first digit is taken as the status, and the reply goes on until its result code.
    // Binary records are left out because a block's content could look like a status digit.
    if ((wants & want_status) && r.status < 0 && digit >= 0 && rec.kind != at_kind::binary) {
        r.status = digit;
        return false;
    }
    switch (rec.kind) {
    case at_kind::ok:
        r.end = reply_end::ok;
        return true;
    case at_kind::error:
        r.end = reply_end::error;
        return true;
    case at_kind::ready:
        if (wants & want_ready) {
            r.end = reply_end::ready;
            return true;
        }
        // A READY that the command did not ask for is dropped and does not end the reply.
        return false;
    case at_kind::binary:
        r.block = true;
        r.block_checksum_ok = rec.checksum_ok;
        r.block_len = rec.text.size();
        memcpy(r.block_data, rec.text.data(), rec.text.size());
        return false;
    case at_kind::info:
        // Lines beyond lines_max are dropped without a record, and longer ones are cut to the size
        // of their slot.
        if (r.line_count < reply::lines_max) {
            snprintf(r.lines[r.line_count], sizeof r.lines[0], "%.*s", at_len(rec.text), at_chars(rec.text));
            r.line_count++;
        }
        return false;
    case at_kind::echo:
        return false;
    default:
        // Ring alerts and indicators can arrive in the middle of a reply; they update the modem
        // and leave the reply as it is.
        take_unsolicited(m, rec);
        return false;
    }
}

}  // namespace

// The monotonic clock keeps time-outs right when the system time is changed. 2 s and 345678901 ns
// give 2345.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void take_unsolicited(modem &m, const at_record &rec) {
    switch (rec.kind) {
    case at_kind::ring:
        TRACE_AS(line_name, LOG_INFO, "ring alert: an MT message waits at the gateway");
        m.ring = true;
        break;
    case at_kind::indicator:
        // Values outside the known range are ignored, so m.signal keeps its last good value from 0
        // to 5.
        if (rec.indicator == 0 && rec.value <= 5) {
            m.signal = static_cast<int>(rec.value);
        } else if (rec.indicator == 1 && rec.value <= 1) {
            if (m.service != rec.value)
                TRACE_AS(line_name, LOG_NOTICE, "network service %s", rec.value ? "back" : "lost");
            m.service = static_cast<int>(rec.value);
        }
        break;
    case at_kind::garbage:
        // Noise, or the banner of a transceiver that rebooted and forgot its
        // settings: it is set up again before its next use.
        TRACE_AS(line_name, LOG_WARNING, "garbage on the line (%zu bytes)", rec.text.size());
        m.set_up = false;
        break;
    default:
        // A line no command waits for: a late reply, a banner.
        TRACE_AS(line_name, LOG_WARNING, "unexpected line \"%.*s\"", at_len(rec.text), at_chars(rec.text));
        // Stray text may be a banner after a restart, so the settings are in doubt. Other late
        // records, such as an OK, leave them as they are.
        if (rec.kind == at_kind::info)
            m.set_up = false;
        break;
    }
}

// The time-out covers all the data, however many partial writes it takes. Returns true only when
// every byte was written; false means a time-out if m.tty is still open, else a lost line.
bool send_raw(modem &m, std::span<const uint8_t> data, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    size_t at = 0;
    while (at < data.size() && m.tty) {
        ssize_t n = write(m.tty.get(), data.data() + at, data.size() - at);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            tty_close(m, strerror(errno));
            return false;
        }
        int64_t left = deadline - now_ms();
        pollfd p = {m.tty.get(), POLLOUT, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
            TRACE_AS(line_name, LOG_WARNING, "write to %s timed out", settings.device);
            return false;
        }
    }
    return at == data.size();
}

// Starts with timeout as the end, and with -1 as the status, which take_reply_record() needs to
// spot the first digit. The block fields keep old values and count only while block is true.
void reply_clear(reply &r) {
    r.end = reply_end::timeout;
    r.status = -1;
    r.line_count = 0;
    r.block = false;
}

// The time-out applies to the writing and again to the waiting, so a call with 1000 can take close
// to 2000 ms.
reply_end exchange(modem &m, const char *cmd, int timeout_ms, reply &r, unsigned wants) {
    reply_clear(r);
    if (!m.tty)
        return r.end = reply_end::line_failed;
    // What came before the command is not part of its reply.
    if (!drain_line(m))
        return r.end = reply_end::line_failed;
    TRACE_AS(line_name, LOG_DEBUG, "> %s", cmd);
    char line[64];
    int len = snprintf(line, sizeof line, "%s\r", cmd);
    if (!send_raw(m, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(line), static_cast<size_t>(len)),
                  timeout_ms))
        return r.end = m.tty ? reply_end::timeout : reply_end::line_failed;
    // Set only after the line was drained and the command sent, so that older bytes are not taken
    // for the block.
    if (wants & want_block)
        m.reader.expect_binary();
    return await_reply(m, cmd, timeout_ms, r, wants);
}

// Does not clear the reply; exchange() does that first. The deadline is fixed at the start and
// incoming records do not extend it: with 1000 ms, a line after 900 leaves 100 for the rest.
reply_end await_reply(modem &m, const char *what, int timeout_ms, reply &r, unsigned wants) {
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0)
            break;
        pollfd waits[] = {{m.tty.get(), POLLIN, 0}, {m.signal_fd, POLLIN, 0}};
        int ready = poll(waits, 2, static_cast<int>(left));
        // An interrupted poll just goes round again, as revents are still zero. Any other error
        // leaves the loop and is reported like a time-out.
        if (ready < 0 && errno != EINTR) {
            TRACE_AS(line_name, LOG_ERR, "poll failed: %m");
            break;
        }
        if (waits[1].revents && stop_requested(m))
            return r.end = reply_end::stopped;
        if (!waits[0].revents)
            continue;
        uint8_t buf[512];
        ssize_t count;
        read_result got = read_line(m, buf, sizeof buf, count);
        if (got == read_result::failed)
            return r.end = reply_end::line_failed;
        if (got == read_result::nothing)
            continue;
        auto view = std::span<const uint8_t>(buf, static_cast<size_t>(count));
        at_record rec;
        while (m.reader.next(view, rec)) {
            // Records are taken one by one, since a single read can hold several lines of the
            // reply and more behind its result.
            if (take_reply_record(m, rec, r, wants)) {
                // Whatever follows the result in this read is unsolicited.
                while (m.reader.next(view, rec))
                    if (rec.kind != at_kind::echo)
                        take_unsolicited(m, rec);
                TRACE_AS(line_name, LOG_DEBUG, "< %s: %s", what,
                         r.end == reply_end::ok ? "OK" : r.end == reply_end::ready ? "READY" : "ERROR");
                return r.end;
            }
        }
    }
    // Lost replies may leave the transceiver and us out of step (a binary
    // write eating our commands): it is set up afresh before its next use.
    TRACE_AS(line_name, LOG_WARNING, "%s: no reply within %d ms", what, timeout_ms);
    // Drops what is left of an unfinished record, so that it is not joined to the next command's
    // reply.
    m.reader.reset();
    m.set_up = false;
    return r.end = reply_end::timeout;
}

// True after quiet ms without input, or once longest ms are over even if the line is still busy:
// with 200 and 1000, input every 150 ms ends the wait after 1000. False means a stop request or a
// lost line.
bool wait_quiet(modem &m, int quiet, int longest) {
    int64_t end = now_ms() + longest;
    while (m.tty && !m.stop) {
        int64_t left = end - now_ms();
        if (left <= 0)
            return true;
        pollfd waits[] = {{m.tty.get(), POLLIN, 0}, {m.signal_fd, POLLIN, 0}};
        int ready = poll(waits, 2, static_cast<int>(std::min<int64_t>(quiet, left)));
        if (ready == 0)
            return true;
        if (waits[1].revents && stop_requested(m))
            return false;
        if (waits[0].revents && !drain_line(m))
            return false;
    }
    return false;
}

// Reads until nothing is left, which needs a non-blocking tty. Late replies go to
// take_unsolicited() and so cannot pass for the answer to the next command; echoes are skipped.
// False means that the line is closed.
bool drain_line(modem &m) {
    while (m.tty) {
        uint8_t buf[512];
        ssize_t count;
        read_result got = read_line(m, buf, sizeof buf, count);
        if (got == read_result::failed)
            return false;
        if (got == read_result::nothing)
            return true;
        auto view = std::span<const uint8_t>(buf, static_cast<size_t>(count));
        at_record rec;
        while (m.reader.next(view, rec))
            if (rec.kind != at_kind::echo)
                take_unsolicited(m, rec);
    }
    return false;
}
