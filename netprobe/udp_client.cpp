// SPDX-License-Identifier: Apache-2.0
// The file test: each file of the input directory goes out as one datagram
// and the datagram that comes back is saved under the same name.
#include "netprobe.h"
#include "sbdspool_listing.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>

// The helpers below report as part of udp_client.
#define CLIENT_TRACE(level, ...) trace(__FILE_NAME__, __LINE__, "udp_client", (level), __VA_ARGS__)
#define CLIENT_DIE(...) die(__FILE_NAME__, __LINE__, "udp_client", __VA_ARGS__)

constexpr size_t path_size = 4096;
constexpr size_t first_buffer_size = 2048;

namespace {

// A scandir listing in alphabetical order; entries and list are freed with it.
struct free_block {
    void operator()(void *block) const { free(block); }
};
using file_buffer = std::unique_ptr<unsigned char, free_block>;

// The buffer that holds one file, then its reply; grows when a file does not fit.
struct client_buffer {
    file_buffer data;
    size_t size = 0;

    void allocate(size_t wanted) { data.reset(static_cast<unsigned char *>(malloc_or_die(&size, wanted))); }
};

}  // namespace

static void grow_to_fit(client_buffer *buffer, size_t file_size) {
    CLIENT_TRACE(LOG_NOTICE, "reallocating buffer: %zu --> %zu", buffer->size, file_size);
    buffer->data.reset();
    buffer->allocate(file_size);
    CLIENT_TRACE(LOG_NOTICE, "new buffer size %zu", buffer->size);
}

// Reads the file at `path` into the buffer; returns its size, or -1 (after
// its record) when it is no regular file.
static ssize_t read_input(const char *path, client_buffer *buffer) {
    // Non-blocking, so that a FIFO is opened at once and then skipped.
    unique_fd fd(open(path, O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0)
        CLIENT_DIE("open failed for %s: %m: %m", path);
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        CLIENT_DIE("fstat failed for %s: %m: %m", path);
    if (!S_ISREG(st.st_mode)) {
        CLIENT_TRACE(LOG_DEBUG, "%s not a regular file, skipping.", path);
        return -1;
    }

    size_t file_size = static_cast<size_t>(st.st_size);
    if (file_size > buffer->size)
        grow_to_fit(buffer, file_size);
    ssize_t got = read(fd.get(), buffer->data.get(), buffer->size);
    if (got < 0)
        CLIENT_DIE("read(%d {%s}, %p, %zu): %m: %m", fd.get(), path, static_cast<void *>(buffer->data.get()),
                   buffer->size);
    if (static_cast<size_t>(got) < file_size)
        CLIENT_DIE("read %zd bytes from %s, expected %zu: %m", got, path, file_size);
    return static_cast<ssize_t>(file_size);
}

static void send_file(int send_sock, const char *path, const client_buffer &buffer, size_t file_size) {
    char remote_text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &remote_addr.sin_addr, remote_text, sizeof remote_text);
    CLIENT_TRACE(LOG_DEBUG, "Sending %s (%zu bytes) to %s:%hu", path, file_size, remote_text,
                 ntohs(remote_addr.sin_port));
    ssize_t sent = sendto(send_sock, buffer.data.get(), file_size, 0, reinterpret_cast<const sockaddr *>(&remote_addr),
                          sizeof remote_addr);
    if (sent < 0)
        CLIENT_DIE("sendto failed: %m: %m");
    if (static_cast<size_t>(sent) < file_size)
        CLIENT_TRACE(LOG_WARNING, "whoopsie poopsie, short write: have %zu bytes, sent %zu", file_size,
                     static_cast<size_t>(sent));
    else
        CLIENT_TRACE(LOG_INFO, "sent %zd bytes", sent);
}

// Waits, without time limit, for one datagram from any sender.
static size_t receive_reply(int recv_sock, const sockaddr_in *recv_addr, client_buffer *buffer, size_t file_size) {
    char recv_text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &recv_addr->sin_addr, recv_text, sizeof recv_text);
    CLIENT_TRACE(LOG_INFO, "Waiting for data from %s:%hu (fd=%d)", recv_text, ntohs(recv_addr->sin_port), recv_sock);

    ssize_t got = recvfrom(recv_sock, buffer->data.get(), buffer->size, 0, nullptr, nullptr);
    if (got < 0)
        CLIENT_DIE("recvfrom failed: %m: %m");
    if (static_cast<size_t>(got) != file_size)
        CLIENT_TRACE(LOG_WARNING,
                     "whoopsie poopsie, didn't get back all of the bytes I expected: expected %zu bytes, got %zu",
                     file_size, static_cast<size_t>(got));
    else
        CLIENT_TRACE(LOG_INFO, "got %zd bytes", got);
    return static_cast<size_t>(got);
}

// Saves the reply under `name` in the output directory; an existing file of
// that name ends the program.
static void save_reply(const char *name, const client_buffer &buffer, size_t count) {
    char path[path_size];
    snprintf(path, sizeof path, "%s/%s", cfg.outdir, name);
    unique_fd fd(open(path, O_RDWR | O_CREAT | O_EXCL, 0644));
    if (fd.get() < 0)
        CLIENT_DIE("open failed for %s: %m: %m", path);
    ssize_t written = write(fd.get(), buffer.data.get(), count);
    if (written < 0)
        CLIENT_DIE("write to %s failed: %m: %m", path);
    if (static_cast<size_t>(written) < count)
        CLIENT_DIE("short write to file %s: have %zu, wrote %zu: %m", path, count, static_cast<size_t>(written));
}

void udp_client(int send_sock, int recv_sock, const sockaddr_in *recv_addr) {
    sbdspool_listing entries(cfg.indir);
    if (!entries.ok()) {
        CLIENT_TRACE(LOG_ERR, "scandir failed on %s: %m\n", cfg.indir);
        return;
    }
    client_buffer buffer;
    buffer.allocate(first_buffer_size);

    for (int i = 0; i < entries.count(); i++) {
        const char *name = entries.name(i);
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        char path[path_size];
        snprintf(path, sizeof path, "%s/%s", cfg.indir, name);
        ssize_t file_size = read_input(path, &buffer);
        if (file_size < 0)
            continue;
        send_file(send_sock, path, buffer, static_cast<size_t>(file_size));
        size_t got = receive_reply(recv_sock, recv_addr, &buffer, static_cast<size_t>(file_size));
        save_reply(name, buffer, got);
    }
}
