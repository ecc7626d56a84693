// SPDX-License-Identifier: Apache-2.0
// The sandbox's /dev/log: a datagram socket drained on a thread of its own,
// so that programs never block in syslog(3) on a full queue.
#include "sandbox_internal.h"
#include "testkit.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testkit {
namespace {

// The drain thread runs until the process is gone, also while exit handlers
// run, so what it writes to is never destroyed.
struct Capture {
    // Guards records, which the drain thread appends to while test threads read or clear it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SyslogRecord> records;
};

Capture &capture() {
    static Capture *const instance = new Capture;
    return *instance;
}

// Parses "<PRI>Mmm dd hh:mm:ss ident[pid]: message" as glibc sends it.
SyslogRecord parse(std::string raw) {
    SyslogRecord record;
    record.raw = raw;
    std::string_view rest = raw;
    if (rest.size() > 1 && rest[0] == '<') {
        size_t close = rest.find('>');
        if (close != std::string_view::npos) {
            int pri = atoi(std::string(rest.substr(1, close - 1)).c_str());
            // The facility keeps its shifted form, comparable with the LOG_ constants: "<30>"
            // splits into 24 (LOG_DAEMON) and 6 (LOG_INFO).
            record.facility = pri & ~7;
            record.severity = pri & 7;
            rest.remove_prefix(close + 1);
        }
    }
    constexpr size_t stamp_length = 16;  // "Dec 16 08:31:04 "
    // The stamp is cut by length alone, without a look at its content; a shorter text is left
    // whole.
    if (rest.size() >= stamp_length)
        rest.remove_prefix(stamp_length);
    // The first ": " ends the tag, so "app[42]: ready: yes" gives ident "app", pid 42 and message
    // "ready: yes". With no ": " the whole rest becomes the message and ident stays empty.
    size_t colon = rest.find(": ");
    if (colon != std::string_view::npos) {
        std::string_view tag = rest.substr(0, colon);
        size_t bracket = tag.find('[');
        record.ident = std::string(tag.substr(0, bracket));
        // atoi stops at the closing bracket, so "42]" reads as 42.
        if (bracket != std::string_view::npos)
            record.pid = atoi(std::string(tag.substr(bracket + 1)).c_str());
        rest.remove_prefix(colon + 2);
    }
    record.message = std::string(rest);
    return record;
}

void drain(int fd) {
    char buffer[65536];
    for (;;) {
        // Each recv takes one whole datagram, hence one record per message; anything beyond the
        // buffer is cut off.
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Parsing is done before the lock is taken, so readers are held up only for the append.
        SyslogRecord record = parse(std::string(buffer, static_cast<size_t>(n)));
        Capture &c = capture();
        std::lock_guard lock(c.mutex);
        c.records.push_back(std::move(record));
        c.changed.notify_all();
    }
}

}  // namespace

std::string start_syslog_capture() {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket AF_UNIX: ") + strerror(errno);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    // bind fails if the path already exists.
    unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return std::string("bind /dev/log: ") + strerror(errno);
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    // From here on the detached thread uses fd, so it is not closed on success. The socket is
    // already bound, so messages sent before the thread first runs wait in its queue.
    std::thread(drain, fd).detach();
    return "";
}

// Returns a copy made under the lock, which stays valid while the drain thread goes on appending.
std::vector<SyslogRecord> syslog_records() {
    Capture &c = capture();
    std::lock_guard lock(c.mutex);
    return c.records;
}

// Looks at the records already held before it waits, so a message logged before the call is found
// too, unless clear_syslog has dropped it. The earliest match wins, and only the message part is
// searched, not the ident.
std::optional<SyslogRecord> wait_for_syslog(std::string_view needle, Duration timeout) {
    Capture &c = capture();
    std::unique_lock lock(c.mutex);
    std::optional<SyslogRecord> found;
    c.changed.wait_for(lock, timeout, [&] {
        for (const auto &record : c.records)
            if (record.message.find(needle) != std::string::npos) {
                // Copied while the lock is held, because a later append or clear would invalidate
                // a reference into the vector.
                found = record;
                return true;
            }
        return false;
    });
    return found;
}

void clear_syslog() {
    Capture &c = capture();
    std::lock_guard lock(c.mutex);
    c.records.clear();
}

}  // namespace testkit
