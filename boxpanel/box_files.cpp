// SPDX-License-Identifier: Apache-2.0
// Reading the box's status files, the LED, the tunnel's counters, the
// process list and the spool queues.
#include "box_files.h"

#include "sbdspool.h"
#include "ttylock.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Collects one snapshot of the box from status files, sysfs, /proc and the spool and lock
// directories. read_box runs the readers one after another, and each fills its own part of the
// snapshot. A source that cannot be read leaves its part at the defaults, so one missing file does
// not stop the rest. File contents come in through read_small, which limits their size, and are
// then parsed into strings of their own. The order matters in one place: the LED may be derived
// from the modem state, which must be parsed before it.
const std::string status_file::empty;

namespace {

// The daemons whose presence the overview shows.
constexpr const char *watched_daemons[] = {"statuslamp", "burstgate", "pktferry", "sbdmodem", "linkscope"};

// The first line of `text`, blanks at its end removed.
std::string first_line(const char *text, size_t length) {
    size_t n = 0;
    while (n < length && text[n] != '\n' && text[n] != '\0')
        n++;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\r' || text[n - 1] == '\t'))
        n--;
    return std::string(text, n);
}

// Only the first 256 bytes are looked at. An unreadable file and an empty one both give an empty
// string.
std::string read_line(const std::string &path) {
    char buffer[256];
    ssize_t n = read_small(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : first_line(buffer, static_cast<size_t>(n));
}

// `ok` is only ever cleared, so one flag can gather the result of several calls. Empty text,
// overflow and anything after the digits clear it; errno is zeroed first because strtoull sets it
// only on an error.
unsigned long long read_counter(const std::string &path, bool &ok) {
    std::string text = read_line(path);
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text.c_str(), &end, 10);
    if (text.empty() || errno || *end)
        ok = false;
    return value;
}

void read_led(const settings &s, const status_file &kst, led_view &led) {
    // Without a configured LED name the state is worked out from the modem status instead of being
    // read from sysfs.
    if (s.led.empty()) {
        led.state = led_state_of(kst);
        return;
    }
    std::string dir = "/sys/class/leds/" + s.led + "/";
    char buffer[1024];
    ssize_t n = read_small((dir + "trigger").c_str(), buffer, sizeof buffer);
    if (n < 0)
        return;
    std::string trigger(buffer, static_cast<size_t>(n));
    // The kernel lists every trigger and marks the one in force with brackets.
    size_t open = trigger.find('['), close = trigger.find(']');
    // A text such as "none timer [pattern]" becomes "pattern". Without brackets the first line is
    // taken whole.
    if (open != std::string::npos && close != std::string::npos && close > open)
        trigger = trigger.substr(open + 1, close - open - 1);
    else
        trigger = first_line(trigger.data(), trigger.size());
    std::string second = read_line(dir + (trigger == "pattern" ? "pattern" : "brightness"));
    led.state = led_state_of(trigger, second);
}

void read_tunnel(const settings &s, tunnel_counters &t) {
    std::string dir = "/sys/class/net/" + s.tunnel + "/statistics/";
    bool ok = true;
    t.rx_packets = read_counter(dir + "rx_packets", ok);
    t.tx_packets = read_counter(dir + "tx_packets", ok);
    t.rx_bytes = read_counter(dir + "rx_bytes", ok);
    t.tx_bytes = read_counter(dir + "tx_bytes", ok);
    t.present = ok;
    // One failed counter discards all four, so an absent tunnel always carries zeros and compares
    // equal to another absent one.
    if (!ok)
        t = tunnel_counters{};
}

void read_daemons(std::vector<daemon_view> &out) {
    // The names point into the static table, so they stay valid, and the defaulted comparison of
    // daemon_view, which compares pointers, works between snapshots.
    for (const char *name : watched_daemons)
        out.push_back({name, 0});
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Entries such as "self" are not process numbers and are skipped.
        if (*end || pid <= 0)
            continue;
        // The kernel cuts comm to 15 characters, so a longer watched name would never match. A
        // process that has ended meanwhile reads as an empty string and matches nothing. The first
        // process found for a name keeps its place.
        std::string comm = read_line(std::string("/proc/") + e->d_name + "/comm");
        for (daemon_view &d : out)
            if (d.pid == 0 && comm == d.name)
                d.pid = static_cast<int>(pid);
    }
    closedir(proc);
}

void read_queue(const std::string &dir, queue_view &q) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    q.present = true;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        long long number;
        if (sbdspool_numbered(e->d_name, &number) && !sbdspool_temporary(e->d_name)) {
            q.count++;
            names.emplace_back(e->d_name);
        }
    }
    closedir(d);
    // The count covers all messages, but only the smallest names are sorted and kept: with 250
    // messages, count is 250 and 200 names remain. Only those cost a stat call.
    size_t keep = std::min(names.size(), queue_list_max);
    std::partial_sort(names.begin(), names.begin() + static_cast<long>(keep), names.end());
    names.resize(keep);
    for (std::string &name : names) {
        struct stat st;
        if (stat((dir + "/" + name).c_str(), &st) != 0)
            continue;  // taken meanwhile
        q.entries.push_back({std::move(name), static_cast<long long>(st.st_size), st.st_mtime});
    }
}

void read_locks(const std::string &dir, std::vector<lock_view> &out) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        // A bare "LCK.." names no device and is skipped. The limit applies in directory order,
        // before the sort.
        if (strncmp(e->d_name, "LCK..", 5) != 0 || e->d_name[5] == '\0' || out.size() >= queue_list_max)
            continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a symbolic link is skipped rather than read.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        char text[64];
        // One byte is held back for the terminator written below, since read_small adds none.
        ssize_t n = read_small(path.c_str(), text, sizeof text - 1);
        if (n < 0)
            continue;
        text[n] = '\0';
        lock_content content = parse_lock_content(text, static_cast<size_t>(n));
        lock_view v;
        v.device = e->d_name + 5;
        v.mtime = st.st_mtime;
        // Content that is no process number, or the number 0, leaves pid at 0 and the program name
        // empty.
        if (content.kind != content_kind::pid || content.pid == 0) {
            v.state = "no owner";
        } else {
            v.pid = content.pid;
            bool alive = lock_owner_alive(content.pid);
            v.state = alive ? "live" : "stale";
            if (alive)
                v.program = read_line("/proc/" + std::to_string(content.pid) + "/comm");
        }
        out.push_back(std::move(v));
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const lock_view &a, const lock_view &b) { return a.device < b.device; });
}

}  // namespace

// The first pair wins when a key occurs twice. The result is a reference into `pairs` or to
// `fallback`; the default is a static string, so it does not dangle, but a temporary passed as
// `fallback` lives only until the end of the calling expression.
const std::string &status_file::get(const char *key, const std::string &fallback) const {
    for (const status_pair &p : pairs)
        if (p.key == key)
            return p.value;
    return fallback;
}

const char *led_view::name() const {
    static constexpr const char *names[] = {"on", "off", "fast blink", "slow blink"};
    return state >= 0 && state <= 3 ? names[state] : "unknown";
}

ssize_t read_small(const char *path, char *buffer, size_t capacity) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer.
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return -1;
    size_t done = 0;
    // A read may return less than asked, so the loop goes on to the end of the file or a full
    // buffer. An error part way gives -1, even if some bytes had arrived.
    while (done < capacity) {
        ssize_t n = read(fd.get(), buffer + done, capacity - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void parse_status(const char *text, size_t length, status_file &out) {
    out.present = true;
    size_t at = 0;
    while (at < length) {
        const char *line = text + at;
        const char *nl = static_cast<const char *>(memchr(line, '\n', length - at));
        size_t n = nl ? static_cast<size_t>(nl - line) : length - at;
        const char *eq = static_cast<const char *>(memchr(line, '=', n));
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". A line with an
        // empty key is skipped.
        if (eq && eq != line) {
            size_t k = static_cast<size_t>(eq - line);
            out.pairs.push_back({std::string(line, k), first_line(eq + 1, n - k - 1)});
        }
        // This steps over the newline. After a last line without one, `at` is length + 1, which
        // also ends the loop.
        at += n + 1;
    }
}

std::string parse_sms_error(const char *text, size_t length) {
    std::string_view all(text, length);
    // The newline is part of the search, so "CMS:" on the very first line does not count. In
    // "x\nCMS: 12\n" the match is at 1, the value starts at 7 and ends at 9, giving "12".
    size_t at = all.find("\nCMS:");
    if (at == std::string_view::npos)
        return {};
    at += 5;
    while (at < length && text[at] == ' ')
        at++;
    size_t end = all.find('\n', at);
    // A value without its closing newline may be cut short, so it is dropped.
    if (end == std::string_view::npos)
        return {};
    return std::string(text + at, end - at);
}

int led_state_of(const std::string &trigger, const std::string &second) {
    // Without a trigger the brightness decides: "0" is off, an unreadable value is unknown, and
    // any other value is on.
    if (trigger == "none")
        return second == "0" ? 1 : second.empty() ? -1 : 0;
    if (trigger == "pattern") {
        // The pattern text holds brightness and milliseconds in pairs, here 100 ms dark and 100 ms
        // lit. Only these exact texts are recognised; other patterns and triggers give -1.
        if (second == "0 100 1 100")
            return 2;
        if (second == "0 1000 1 1000")
            return 3;
    }
    return -1;
}

int led_state_of(const status_file &kst) {
    if (!kst.present)
        return -1;
    const std::string &error = kst.get("Error");
    if (error == "No Signal")
        return 1;
    // A status file without an Error line also ends here, because get returns an empty string for
    // it.
    if (error != "OK")
        return 2;
    return kst.get("Status") == "Idle" ? 0 : 3;
}

box_snapshot read_box(const settings &s) {
    box_snapshot b;
    // The three status files share this buffer in turn, which works because the parsers copy what
    // they keep.
    char buffer[status_file_max];
    ssize_t n = read_small(s.kst_status.c_str(), buffer, sizeof buffer);
    if (n >= 0)
        parse_status(buffer, static_cast<size_t>(n), b.kst);
    n = read_small(s.modem_status.c_str(), buffer, sizeof buffer);
    if (n >= 0)
        parse_status(buffer, static_cast<size_t>(n), b.modem);
    // Only the first 512 bytes are read here, so a "CMS:" line running past them gives an empty
    // value.
    n = read_small(s.sbd_status.c_str(), buffer, 512);
    if (n >= 0)
        b.sms_error = parse_sms_error(buffer, static_cast<size_t>(n));
    b.callerid = read_line(s.callerid);
    read_led(s, b.kst, b.led);
    read_tunnel(s, b.tunnel);
    read_daemons(b.daemons);
    read_queue(s.spool + "/outbox", b.outbox);
    read_queue(s.spool + "/inbox", b.inbox);
    read_locks(s.lock_dir, b.locks);
    return b;
}
