// SPDX-License-Identifier: Apache-2.0
// spool_copier: stands in for the modem side of SBD links in tests.
//
//   spool_copier [-p <poll ms>] <from>:<to> [<from>:<to> ...]
//
// Every pass moves the finished spool files of each <from> directory (names
// that begin with a number and do not end in ".tmp"), oldest first, into its
// <to> directory as the next numbered file there, published atomically, and
// then deletes the original. Each move is printed as one line
// "moved <from>/<name> -> <to>/<name>". Runs until killed.
#include "sbdspool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char usage_text[] = "usage: %s [-p <poll ms>] <from>:<to> [<from>:<to> ...]\n";

struct Route {
    std::string from;
    std::string to;
};

bool finished_spool_file(const char *name) {
    long long number;
    size_t len = strlen(name);
    bool temporary = len >= 4 && strcmp(name + len - 4, ".tmp") == 0;
    return sbdspool_numbered(name, &number) && !temporary;
}

// Finished spool files of `dir`, oldest first.
std::vector<std::string> finished_files(const std::string &dir) {
    dirent **entries = nullptr;
    int count = scandir(dir.c_str(), &entries, nullptr, alphasort);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        if (finished_spool_file(entries[i]->d_name))
            names.emplace_back(entries[i]->d_name);
        free(entries[i]);
    }
    free(entries);
    return names;
}

bool read_whole(const std::string &path, std::string *data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    data->clear();
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        data->append(chunk, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

// Moves one file; false leaves it for the next pass.
bool move_file(const Route &route, const std::string &name) {
    std::string source = route.from + "/" + name;
    std::string data;
    char target[sbdspool_name_size];
    if (!read_whole(source, &data) || !sbdspool_nextfilename(route.to.c_str(), target, sizeof target) ||
        sbdspool_writefile(route.to.c_str(), target, data.data(), data.size(), "spool_copier") != 0)
        return false;
    unlink(source.c_str());
    printf("moved %s -> %s/%s\n", source.c_str(), route.to.c_str(), target);
    return true;
}

void pass(const Route &route) {
    for (const auto &name : finished_files(route.from))
        if (!move_file(route, name))
            return;  // keep the order: later files wait for this one
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int poll_ms = 10;
    int opt;
    while ((opt = getopt(argc, argv, "p:")) != -1) {
        if (opt != 'p') {
            fprintf(stderr, usage_text, argv[0]);
            return 2;
        }
        poll_ms = atoi(optarg);
    }
    std::vector<Route> routes;
    for (int i = optind; i < argc; i++) {
        const char *colon = strchr(argv[i], ':');
        if (!colon) {
            fprintf(stderr, usage_text, argv[0]);
            return 2;
        }
        routes.push_back({std::string(argv[i], static_cast<size_t>(colon - argv[i])), std::string(colon + 1)});
    }
    if (routes.empty()) {
        fprintf(stderr, usage_text, argv[0]);
        return 2;
    }
    for (;;) {
        for (const auto &route : routes)
            pass(route);
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}
