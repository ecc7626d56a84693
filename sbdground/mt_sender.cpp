// SPDX-License-Identifier: Apache-2.0
// MT sender: one poll loop over the watches of the spool and of every box's
// mt folder. Each box's oldest file goes to the gateway; it is deleted once
// the gateway queued it, moved to mt-rejected when refused for good, and
// tried again after a growing pause when the refusal may pass. A gateway that
// cannot be reached holds every box back for its own growing pause.
#include "gateway_link.h"
#include "mo_store.h"
#include "sbdground.h"

#include "dirwatch.h"
#include "sbdpush.h"
#include "sbdspool.h"
#include "svcnotify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Boxes watched; a fleet beyond this is looked at once a second instead.
constexpr int watch_capacity = 8192;
// Upper bound on the wait while some box has no live watch: no event would announce a new file
// there, so pass() must come round by itself.
constexpr int unwatched_look_ms = 1000;

// One box's sending state. not_before is a monotonic_ms() time before which pass() leaves the box
// alone; pause_s is the length of its last pause, 0 before the first one and after an accepted
// message, and next_pause() grows it from there.
struct mt_box {
    std::string imei;
    std::string dir;  // DIR/<IMEI>/mt; the watch keeps its text
    // Index into sender::by_watch, or negative when no watch could be added.
    int watch = -1;
    sbdspool_oldest_cache cache;
    int64_t not_before = 0;
    double pause_s = 0;
};

// The sender thread's whole state. by_watch points into the nodes of `boxes`: a std::map does not
// move its nodes on insertion and no box is ever erased, so these pointers, and the box.dir text
// the watch keeps, stay valid. Another container or an erase would break both.
struct sender {
    dirwatch watch{watch_capacity};
    int spool_watch = -1;
    std::map<std::string, mt_box> boxes;
    std::vector<mt_box *> by_watch;
    // Holds for all boxes together; pass() takes the later of this and the box's own not_before.
    int64_t gateway_not_before = 0;
    double gateway_pause_s = 0;
};

// With the default 10 and 900 seconds the pauses run 10, 20, 40, 80, 160, 320, 640, 900, 900. A
// pause of 0 means that nothing has failed yet.
double next_pause(double pause) {
    return pause == 0 ? settings.retry_first_s : std::min(pause * 2, settings.retry_max_s);
}

int64_t after(double seconds) { return monotonic_ms() + static_cast<int64_t>(seconds * 1000); }

// Gets every name in the spool, from scans and events alike, so "." and other names that are not
// IMEIs are dropped here.
void add_box(sender &s, const char *imei) {
    if (strlen(imei) != sbdpush_imei_size || !sbdpush_valid_imei(imei))
        return;
    // A known box is left as it is, so a repeated scan keeps its pause, cache and watch.
    auto [it, fresh] = s.boxes.try_emplace(imei);
    if (!fresh)
        return;
    mt_box &box = it->second;
    box.imei = imei;
    box.dir = std::string(settings.spool) + "/" + imei + "/mt";
    box.watch = s.watch.add(box.dir.c_str(), sbdspool_watch_mask);
    if (box.watch >= 0) {
        // Watch 5 with three slots grows the table to six; the new slots in between are null, and
        // take_events() skips those.
        if (s.by_watch.size() <= static_cast<size_t>(box.watch))
            s.by_watch.resize(static_cast<size_t>(box.watch) + 1);
        s.by_watch[static_cast<size_t>(box.watch)] = &box;
    }
}

// Takes in every box folder of the spool.
void scan_boxes(sender &s) {
    DIR *d = opendir(settings.spool);
    if (!d) {
        TRACE(LOG_ERR, "opendir(%s) failed: %m", settings.spool);
        return;
    }
    while (dirent *e = readdir(d))
        add_box(s, e->d_name);
    closedir(d);
}

// Appends the record of a refusal beside the box's folders.
void record_rejection(const mt_box &box, const char *name, const char *kept_as, int status, const char *reason) {
    char path[path_size], line[512];
    snprintf(path, sizeof path, "%s/%s/mt-rejected.jsonl", settings.spool, box.imei.c_str());
    int n = snprintf(line, sizeof line, "{\"file\":\"%s\",\"kept_as\":\"%s\",\"status\":%d,\"reason\":\"%s\",\"time\":%lld}\n",
                     name, kept_as, status, reason, static_cast<long long>(time(nullptr)));
    FILE *f = fopen(path, "ae");
    if (!f || n <= 0 || fwrite(line, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n))
        TRACE(LOG_ERR, "write to %s failed: %m", path);
    if (f)
        fclose(f);
}

// Moves a message refused for good into mt-rejected, under a free name.
void reject(mt_box &box, const char *name, int status, const char *reason) {
    // The move comes first and the record after it, so a line in mt-rejected.jsonl stands for a
    // file that really was moved.
    std::string box_dir = std::string(settings.spool) + "/" + box.imei;
    std::string rejected = box_dir + "/mt-rejected";
    std::string from = box.dir + "/" + name;
    char kept_as[sbdspool_name_size];
    snprintf(kept_as, sizeof kept_as, "%s", name);
    bool moved = false;
    if (make_box_dir(box_dir.c_str(), rejected.c_str())) {
        // RENAME_NOREPLACE makes a taken name fail with EEXIST instead of overwriting an earlier
        // rejected file. Only that error earns another try, under the next name put in kept_as;
        // any other ends the loop at once.
        for (int attempt = 0; attempt < 3 && !moved; attempt++) {
            std::string to = rejected + "/" + kept_as;
            moved = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
            if (!moved && (errno != EEXIST || !sbdspool_nextfilename(rejected.c_str(), kept_as, sizeof kept_as)))
                break;
        }
    }
    // The file is still the oldest in mt. Since pass() returns 0 after a send, it would be tried
    // again in a tight loop without the long pause set here.
    if (!moved) {
        TRACE(LOG_ERR, "IMEI %s: %s refused (%s) but not moved to %s: %m", box.imei.c_str(), name, reason,
              rejected.c_str());
        box.not_before = after(settings.retry_max_s);
        return;
    }
    sync_dir(rejected.c_str());
    // Dropped here instead of waiting for the move's event, so the next pass goes on with the
    // following file.
    box.cache.names.erase(name);
    TRACE(LOG_ERR, "IMEI %s: %s refused for good (%d, %s): moved to %s/%s", box.imei.c_str(), name, status, reason,
          rejected.c_str(), kept_as);
    record_rejection(box, name, kept_as, status, reason);
}

// The file stays in place and the box's own pause is untouched. Because the pause is kept in
// `sender`, boxes that come later in the same pass are held back too.
void gateway_failed(sender &s, const mt_box &box, const char *name, const char *why) {
    s.gateway_pause_s = next_pause(s.gateway_pause_s);
    s.gateway_not_before = after(s.gateway_pause_s);
    TRACE(LOG_WARNING, "gateway %s: %s (IMEI %s, %s): next try in %.1f s", settings.mt_gateway_text, why,
          box.imei.c_str(), name, s.gateway_pause_s);
}

// Sends the box's oldest file `name` and acts on the gateway's answer.
void send_one(sender &s, mt_box &box, const char *name) {
    char path[path_size];
    snprintf(path, sizeof path, "%s/%s", box.dir.c_str(), name);
    // One byte above the limit, so that a file that is too long shows as such instead of being cut
    // to a length that fits.
    uint8_t payload[sbdpush_mt_payload_max + 1];
    ssize_t n = sbdspool_readfile(path, payload, sizeof payload);
    // next_pause(0) gives the first pause without changing box.pause_s, so a file that vanished
    // does not lengthen later pauses.
    if (n < 0) {
        // Gone meanwhile (its delete event follows), or unreadable: look later.
        box.not_before = after(next_pause(0));
        return;
    }
    // Refused without asking the gateway; the record carries status 0.
    if (n == 0)
        return reject(box, name, 0, "empty file");
    if (static_cast<size_t>(n) > sbdpush_mt_payload_max)
        return reject(box, name, -3, "payload too long");

    long long number = 0;
    sbdspool_numbered(name, &number);
    sbdpush_mt mt;
    // The low 32 bits of the file's number: 4294967297 becomes 1. The answer is compared with this
    // shortened value below.
    mt.client_id = static_cast<uint32_t>(number);
    // Relies on add_box() having admitted only names of exactly sbdpush_imei_size characters.
    memcpy(mt.imei, box.imei.c_str(), sizeof mt.imei);
    mt.flags = settings.ring ? sbdpush_flag_ring_alert : 0;
    mt.payload = {payload, static_cast<size_t>(n)};
    uint8_t message[sbdpush_mt_payload_max + 64];
    sbdpush_error error;
    size_t len = sbdpush_encode_mt(mt, message, error);
    if (len == 0)
        return reject(box, name, 0, sbdpush_error_text(error));

    sbdpush_mt_confirmation answer;
    char why[128];
    exchange_result r = gateway_exchange({message, len}, answer, why, sizeof why);
    // An answer for another message says nothing about this file, which must not be deleted or
    // rejected because of it. As bad_answer it takes the path of a failed gateway, and the file
    // stays.
    if (r == exchange_result::answered && answer.client_id != mt.client_id) {
        snprintf(why, sizeof why, "answer for message %u, not %u", answer.client_id, mt.client_id);
        r = exchange_result::bad_answer;
    }
    if (r != exchange_result::answered)
        return gateway_failed(s, box, name, why);
    if (s.gateway_pause_s != 0)
        TRACE(LOG_NOTICE, "gateway %s answers again", settings.mt_gateway_text);
    // A matching answer ends the gateway's pause even when it is a refusal, because the gateway
    // was reached.
    s.gateway_pause_s = 0;

    switch (sbdpush_mt_status_outcome(answer.status)) {
    case sbdpush_mt_outcome::accepted:
        if (unlink(path) != 0)
            TRACE(LOG_ERR, "unlink(%s) failed: %m", path);
        box.cache.names.erase(name);
        box.pause_s = 0;
        TRACE(LOG_NOTICE, "IMEI %s: %s queued by the gateway at %d (auto id %u)", box.imei.c_str(), name,
              answer.status, answer.auto_id);
        break;
    case sbdpush_mt_outcome::rejected:
        reject(box, name, answer.status, sbdpush_mt_status_text(answer.status));
        break;
    case sbdpush_mt_outcome::retry:
        // Only this box waits; the others go on sending. With a first pause of 0.1 and a longest
        // of 0.4 seconds: 0.1, 0.2, 0.4, 0.4.
        box.pause_s = next_pause(box.pause_s);
        box.not_before = after(box.pause_s);
        TRACE(LOG_WARNING, "IMEI %s: %s refused for now (%d, %s): next try in %.1f s", box.imei.c_str(), name,
              answer.status, sbdpush_mt_status_text(answer.status), box.pause_s);
        break;
    }
}

// Takes all pending events before a pass, so that pass() chooses from up-to-date caches. A rescan
// event on the spool has no single name to act on, so the whole folder is read again.
void take_events(sender &s) {
    dirwatch_event ev;
    while (s.watch.next(ev)) {
        if (ev.watch == s.spool_watch) {
            if (ev.rescan())
                scan_boxes(s);
            else if (ev.mask & (IN_CREATE | IN_MOVED_TO))
                add_box(s, ev.name);
            continue;
        }
        if (ev.watch >= 0 && static_cast<size_t>(ev.watch) < s.by_watch.size() && s.by_watch[static_cast<size_t>(ev.watch)])
            sbdspool_oldest_event(s.by_watch[static_cast<size_t>(ev.watch)]->cache, ev);
    }
}

// One pass over the boxes: each due box sends its oldest file. Returns how
// long to wait for the next pass (-1: until an event).
int pass(sender &s) {
    bool sent = false;
    bool unwatched = false;
    int64_t next_due = -1;
    for (auto &[imei, box] : s.boxes) {
        // Without a watch no event keeps the cache current, so it is marked unknown on each pass.
        // A box with no mt folder is skipped before any attempt to list it.
        if (!s.watch.watching(box.watch)) {
            unwatched = true;
            box.cache.known = false;
            if (access(box.dir.c_str(), F_OK) != 0)
                continue;
        }
        char name[sbdspool_name_size];
        if (!sbdspool_oldestname(box.dir.c_str(), box.cache, name, sizeof name))
            continue;
        int64_t due = std::max(box.not_before, s.gateway_not_before);
        if (due > monotonic_ms()) {
            next_due = next_due < 0 ? due : std::min(next_due, due);
            continue;
        }
        send_one(s, box, name);
        sent = true;
    }
    // Come straight back after new events are taken. Each box sends at most one file per pass, so
    // a long queue in one box does not hold up the others.
    if (sent)
        return 0;
    // Pauses are at most a day, 86400000 ms, which fits an int. The time may have come while other
    // boxes were looked at, hence the lower bound of 0.
    int wait = next_due < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next_due - monotonic_ms()));
    if (unwatched && (wait < 0 || wait > unwatched_look_ms))
        wait = unwatched_look_ms;
    return wait;
}

}  // namespace

// The spool is watched before it is scanned, so a box folder made in between is caught by one or
// the other; add_box() ignores the second sighting.
void *mt_sender(void *) {
    static sender s;
    s.spool_watch = s.watch.add(settings.spool, IN_CREATE | IN_MOVED_TO);
    scan_boxes(s);
    svc_watchdog &watchdog = svc_process_watchdog();
    int alive_id = watchdog.join();
    for (;;) {
        watchdog.alive(alive_id);
        take_events(s);
        int wait = pass(s);
        // The wait is cut to the watchdog's interval so that alive() is reported in time even when
        // no box has work. A negative interval sets no such limit.
        if (watchdog.wait_ms() >= 0 && (wait < 0 || wait > watchdog.wait_ms()))
            wait = watchdog.wait_ms();
        if (wait != 0)
            s.watch.wait(wait);
    }
}
