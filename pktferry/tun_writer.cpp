// Client directory to interface: the oldest numbered spool file, once its
// producer no longer locks it, is written as one packet and deleted.
#include "pktferry.h"

#include "log.h"
#include "sbdspool.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// The file is never sent; deleting it keeps it from holding back the files
// behind it. If the delete fails, the next pass takes it again.
void drop_file(const char *name, const char *path) {
    printf("File error %s/%s, deleting\n", settings.client_dir, name);
    unlink(path);
}

}  // namespace

void *tun_writer(void *) {
    unsigned char packet[packet_size];
    for (;;) {
        char name[sbdspool_name_size];
        if (!sbdspool_lastfile(settings.client_dir, name, sizeof name)) {
            std::this_thread::sleep_for(milliseconds(100));
            continue;
        }
        printf("New file %s/%s\n", settings.client_dir, name);

        char path[path_size];
        char lockpath[path_size];
        snprintf(path, sizeof path, "%s/%s", settings.client_dir, name);
        snprintf(lockpath, sizeof lockpath, "%s/%s.lck", settings.lock_dir, name);
        while (access(lockpath, F_OK) == 0)
            std::this_thread::sleep_for(milliseconds(1000));

        ssize_t count = sbdspool_readfile(path, packet, sizeof packet);
        if (count <= 0) {  // unreadable, or empty: no packet to send
            drop_file(name, path);
            continue;
        }
        ssize_t written = write_with_retries(cwrite, tun_fd, packet, static_cast<size_t>(count));
        if (written == 0) {
            TRACE(LOG_ERR, "timeout writing");
            continue;  // the file stays for the next pass
        }
        if (written > 0)
            TRACE(LOG_DEBUG, "%s: Wrote %d bytes to the tun interface", name, static_cast<int>(written));
        unlink(path);  // written, or lost to a failed write
    }
}
