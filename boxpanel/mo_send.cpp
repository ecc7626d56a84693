// SPDX-License-Identifier: Apache-2.0
// MO messages from the page into the outbox.
#include "mo_send.h"

#include "sbdspool.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Turns page input into bytes and puts them into the outbox as one spool file. mo_send checks the
// size, picks a name and writes the file, and calls record only once the write has succeeded. A
// failure to record does not change the result, since the message is already queued by then.
constexpr off_t sent_log_max = 64 * 1024;
constexpr int name_attempts = 5;  // another writer may take the same name first

void record(const settings &s, const std::string &user, const char *name, size_t size) {
    syslog(LOG_NOTICE, "MO message %s (%zu bytes) sent by %s", name, size, user.c_str());
    std::string path = s.history + "/sent.log";
    struct stat st;
    // The rename replaces an earlier sent.log.1, so one old log is kept beside the current one.
    if (stat(path.c_str(), &st) == 0 && st.st_size > sent_log_max)
        rename(path.c_str(), (path + ".1").c_str());
    // O_NOFOLLOW makes the open fail on a symbolic link at this path; the message then stands in
    // the system log alone.
    unique_fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
    if (!fd)
        return;
    char line[256];
    int n = snprintf(line, sizeof line, "%lld %s %s %zu\n", static_cast<long long>(time(nullptr)), user.c_str(),
                     name, size);
    if (write(fd.get(), line, static_cast<size_t>(n)) != n)
        syslog(LOG_WARNING, "%s: cannot record the message %s", path.c_str(), name);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// "4a 4B" gives the two bytes "JK"; "4 a" fails, as a blank may not split a pair. Empty text gives
// true and no bytes, which mo_send then refuses. After false, out may hold the bytes decoded so
// far.
bool mo_parse_hex(const std::string &text, std::string &out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (high >= 0)
                return false;
            continue;
        }
        int v = hex_value(c);
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

int mo_send(const settings &s, const std::string &user, std::span<const uint8_t> data, std::string &name) {
    if (data.empty() || data.size() > s.mo_max)
        return EMSGSIZE;
    std::string outbox = s.spool + "/outbox";
    char file[sbdspool_name_size];
    int err = EEXIST;
    // EEXIST means the name was taken between the choice and the write, so another is chosen. Any
    // other result ends the loop, and a fifth EEXIST goes back to the caller.
    for (int i = 0; i < name_attempts && err == EEXIST; i++) {
        if (!sbdspool_nextfilename(outbox.c_str(), file, sizeof file))
            return ENOENT;
        err = sbdspool_writefile(outbox.c_str(), file, data.data(), data.size(), "mo_send",
                                 sbdspool_durability::synced);
    }
    if (err)
        return err;
    name = file;
    record(s, user, file, data.size());
    return 0;
}
