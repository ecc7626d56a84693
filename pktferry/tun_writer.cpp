// SPDX-License-Identifier: Apache-2.0
// Client directory to interface: the oldest numbered spool file, once its
// producer no longer locks it, is written as one packet and deleted. The
// thread sleeps until the client directory or the lock directory changes.
#include "pktferry.h"

#include "dirwatch.h"
#include "log.h"
#include "sbdspool.h"
#include "svcnotify.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// While a directory is not watched (it is missing), it is looked at again
// after these intervals, as when nothing was watched at all.
constexpr int missing_client_dir_ms = 100;
constexpr int unwatched_lock_ms = 1000;

struct writer_watch {
    dirwatch watch;
    int client = watch.add(settings.client_dir, IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM);
    int locks = watch.add(settings.lock_dir, IN_DELETE | IN_MOVED_FROM);
    sbdspool_oldest_cache files;

    // Takes in every queued event: the client directory's keep the file
    // names current; the lock directory's only end a wait.
    void catch_up() {
        dirwatch_event event;
        while (watch.next(event))
            if (event.watch == client)
                sbdspool_oldest_event(files, event);
        if (!watch.watching(client))
            files.known = false;
    }
};

// A file that cannot be deleted stays and is the oldest again at once: it
// is recorded once and not taken again before a second has passed, so that
// no file goes out more than once a second.
constexpr auto undeletable_pause = std::chrono::seconds(1);

void remove_taken(const char *path, failure_episode &failing) {
    if (unlink(path) == 0 || errno == ENOENT) {
        if (failing.ended() > 0)
            TRACE(LOG_NOTICE, "deleting again");
        return;
    }
    if (failing.failed())
        TRACE(LOG_ERR, "unlink(\"%s\"): %m", path);
    std::this_thread::sleep_for(undeletable_pause);
}

// The file is never sent; deleting it keeps it from holding back the files
// behind it.
void drop_file(const char *name, const char *path, failure_episode &failing) {
    printf("File error %s/%s, deleting\n", settings.client_dir, name);
    remove_taken(path, failing);
}

}  // namespace

void *tun_writer(void *) {
    unsigned char packet[packet_size];
    writer_watch w;
    failure_episode delete_failing;
    svc_watchdog &watchdog = svc_process_watchdog();
    int alive_id = watchdog.join();
    worker_ready();
    for (;;) {
        watchdog.alive(alive_id);
        w.catch_up();
        char name[sbdspool_name_size];
        if (!sbdspool_oldestname(settings.client_dir, w.files, name, sizeof name)) {
            w.watch.wait(w.watch.watching(w.client) ? watchdog.wait_ms() : missing_client_dir_ms);
            continue;
        }
        printf("New file %s/%s\n", settings.client_dir, name);

        char path[path_size];
        char lockpath[path_size];
        snprintf(path, sizeof path, "%s/%s", settings.client_dir, name);
        snprintf(lockpath, sizeof lockpath, "%s/%s.lck", settings.lock_dir, name);
        // The lock directory is watched before each look, so its removal
        // right after a look still ends the wait.
        while (access(lockpath, F_OK) == 0) {
            watchdog.alive(alive_id);
            w.watch.wait(w.watch.watching(w.locks) ? watchdog.wait_ms() : unwatched_lock_ms);
            w.catch_up();
        }

        ssize_t count = sbdspool_readfile(path, packet, sizeof packet);
        if (count <= 0) {  // unreadable, or empty: no packet to send
            drop_file(name, path, delete_failing);
            continue;
        }
        ssize_t written = write_with_retries(cwrite, tun_fd, packet, static_cast<size_t>(count));
        if (written == 0) {
            TRACE(LOG_ERR, "timeout writing");
            continue;  // the file stays for the next pass
        }
        if (written > 0)
            TRACE(LOG_DEBUG, "%s: Wrote %d bytes to the tun interface", name, static_cast<int>(written));
        remove_taken(path, delete_failing);  // written, or lost to a failed write
    }
}
