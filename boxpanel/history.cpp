// SPDX-License-Identifier: Apache-2.0
// The history file.
#include "history.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A number of the status file, or -1 when absent or no number.
int number_of(const std::string &text) {
    if (text.empty())
        return -1;
    // The whole text must be a number: "3" gives 3, while "3 dB" leaves a rest at end and gives
    // -1. The upper bound makes the cast to int lossless.
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    return *end || v < -1 || v > 1000000 ? -1 : static_cast<int>(v);
}

int format(const history_record &r, char *line, size_t size) {
    return snprintf(line, size, "%lld,%d,%d,%d\n", static_cast<long long>(r.time), r.signal, r.service, r.session);
}

}  // namespace

bool history_parse(const char *line, history_record &out) {
    long long t;
    int signal, service, session, used = 0;
    // %n stores how many characters were consumed and is not part of sscanf's count, so a full
    // match returns 4. A time of 0 or less is no record.
    if (sscanf(line, "%lld,%d,%d,%d%n", &t, &signal, &service, &session, &used) != 4 || t <= 0)
        return false;
    // Without this, "1700000000,3,1,-1x" would pass as a record, since sscanf stops quietly after
    // the fourth number.
    if (line[used] != '\0' && line[used] != '\n')
        return false;
    out = {static_cast<time_t>(t), signal, service, session};
    return true;
}

history::history(std::string dir) : path_(dir + "/history.csv") {
    if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST)
        fprintf(stderr, "boxpanel: mkdir(\"%s\"): %s; the history is kept in memory only\n", dir.c_str(),
                strerror(errno));
    load();
}

void history::load() {
    FILE *f = fopen(path_.c_str(), "re");
    // With no file yet the history starts empty, and last_ keeps its unknown values.
    if (!f)
        return;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        history_record r;
        if (history_parse(line, r))
            records_.push_back(r);
        // Dropping while reading keeps memory bounded however long the file is.
        if (records_.size() > history_max)
            records_.pop_front();
    }
    fclose(f);
    drop_old(time(nullptr));
    // note() compares against last_, so a restart with unchanged signal and service adds no
    // duplicate line.
    if (!records_.empty())
        last_ = records_.back();
    // This clears expired and unreadable lines out of the file as well.
    rewrite();
}

void history::drop_old(time_t now) {
    // Only the front is tested, so a record with an older time waits behind a newer one until that
    // leaves.
    while (!records_.empty() && (records_.front().time < now - history_span || records_.size() > history_max))
        records_.pop_front();
}

void history::append(const history_record &r) {
    unique_fd fd(open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
    if (!fd)
        return;
    char line[128];
    int n = format(r, line, sizeof line);
    // Only whole lines count towards the next rewrite.
    if (write(fd.get(), line, static_cast<size_t>(n)) == n)
        appended_++;
}

void history::rewrite() {
    std::string tmp = path_ + ".tmp";
    unique_fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640));
    if (!fd)
        return;
    std::string text;
    char line[128];
    for (const history_record &r : records_) {
        int n = format(r, line, sizeof line);
        text.append(line, static_cast<size_t>(n));
    }
    bool ok = write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fd.reset();
    // The rename swaps in the complete file in one step. On failure the old file stays and
    // appended_ keeps its value, so the next recorded change tries again.
    if (ok && rename(tmp.c_str(), path_.c_str()) == 0)
        appended_ = 0;
    else
        unlink(tmp.c_str());
}

void history::note(const status_file &modem, time_t now) {
    if (!modem.present)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    history_record r{now, number_of(modem.get("signal")), number_of(modem.get("service")), -1};
    const std::string &session = modem.get("last_session");
    // A session is new when its time changes; at the first look, only when
    // no history is kept yet (a restart has recorded it before).
    bool any = !session.empty() && session != "0";  // 0: no session yet
    bool new_session = any && (seen_ ? session != last_session_ : records_.empty());
    seen_ = true;
    last_session_ = session;
    if (new_session) {
        r.session = number_of(modem.get("last_mo_status"));
        long long t = strtoll(session.c_str(), nullptr, 10);
        // A session time that is unreadable or lies in the future leaves the record at now.
        if (t > 0 && t <= now)
            r.time = static_cast<time_t>(t);
    }
    // A new session is recorded even when signal and service are the same as before.
    if (!new_session && r.signal == last_.signal && r.service == last_.service)
        return;
    records_.push_back(r);
    last_ = r;
    drop_old(now);
    append(r);
    // 20000 / 10 is 2000, so the 2001st appended line triggers the rewrite.
    if (appended_ > history_max / 10)
        rewrite();
}

std::deque<history_record> history::records() const {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
}

std::string history::csv() const {
    std::string out = "time,signal,service,session\n";
    char line[128];
    // records() takes the lock and returns a copy, so formatting runs without holding up note().
    // The lock is not recursive and must not be held here.
    for (const history_record &r : records()) {
        format(r, line, sizeof line);
        out += line;
    }
    return out;
}
